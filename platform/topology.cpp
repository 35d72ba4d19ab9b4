// SPDX-License-Identifier: GPL-3.0-or-later
// The node map of search threads and the two sources of processor counts: the Windows
// processor records and the Linux sysfs node list. Plain parsing, the same on every system.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// GetLogicalProcessorInformationEx record layout: relationship, size, then for a core
// record its flags byte.
constexpr uint32_t RELATION_PROCESSOR_CORE = 0;
constexpr uint32_t RELATION_NUMA_NODE = 1;
constexpr uint8_t CORE_FLAG_SMT = 1;
constexpr size_t RECORD_HEADER = 8;

// Joins the bytes lowest first, so records need no alignment: 48 0 0 0 reads as 48.
uint32_t readWord(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CPU 70 becomes bit 6 of word 1; numbers outside the set are ignored.
void addCpu(CpuSet& set, int cpu) {
    if (cpu >= 0 && cpu < MAX_CPUS) set.bits[cpu / 64] |= uint64_t(1) << (cpu % 64);
}

bool hasCpu(const CpuSet& set, int cpu) { return set.bits[cpu / 64] >> (cpu % 64) & 1; }

// A kernel list such as "0-7,16-23"; false when the file cannot be read.
bool readCpuList(const char* path, CpuSet& set) {
    memset(&set, 0, sizeof set);
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char text[4096];
    // One byte is held back for the terminator that stops the parsing below.
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    char* p = text;
    // For "0-3,8" the first pass adds 0 to 3 and steps over the comma; the second has no range, so
    // last stays 8. An empty list still returns true, with an empty set.
    while (*p >= '0' && *p <= '9') {
        long first = strtol(p, &p, 10), last = first;
        if (*p == '-') last = strtol(p + 1, &p, 10);
        for (long cpu = first; cpu <= last && cpu < MAX_CPUS; cpu++) addCpu(set, int(cpu));
        if (*p == ',') p++;
    }
    return true;
}

int lowestCpu(const CpuSet& set) {
    for (int cpu = 0; cpu < MAX_CPUS; cpu++)
        if (hasCpu(set, cpu)) return cpu;
    return -1;
}

// A processor is counted as a core when it is the first of its hardware-thread siblings.
bool startsCore(const char* sysRoot, int cpu) {
    char path[512];
    snprintf(path, sizeof path, "%s/devices/system/cpu/cpu%d/topology/thread_siblings_list",
             sysRoot, cpu);
    CpuSet siblings;
    // Without a readable sibling list the processor counts as its own core. With siblings "2,10"
    // only 2 does, so the pair gives one core.
    if (!readCpuList(path, siblings)) return true;
    const int first = lowestCpu(siblings);
    return first < 0 || first == cpu;
}

}  // namespace

int nodeOfThread(const ProcessorTopology& topology, int threadIndex) {
    const int nodes = topology.nodes;
    if (nodes < 2 || threadIndex < 0) return -1;
    const int perNode = topology.cores / nodes;
    // With 2 nodes, 16 cores and 32 logical processors perNode is 8: thread 9 goes to node 1,
    // thread 17 is extra 1 and also goes to node 1, and thread 32 gets -1. With fewer cores than
    // nodes perNode is 0, and this test fails before the division.
    if (threadIndex < perNode * nodes) return threadIndex / perNode;
    const int extra = threadIndex - perNode * nodes;
    return extra < topology.logicalProcessors - topology.cores ? extra % nodes : -1;
}

ProcessorTopology countProcessorRecords(const unsigned char* records, size_t size) {
    ProcessorTopology topology{0, 0, 0};
    size_t offset = 0;
    // offset never passes size, so the unsigned subtraction cannot wrap. The extra byte is the
    // core flags read below.
    while (size - offset >= RECORD_HEADER + 1) {
        const uint32_t relationship = readWord(records + offset);
        const uint32_t length = readWord(records + offset + 4);
        // The lower limit also guarantees that each step moves forward.
        if (length < RECORD_HEADER + 1 || length > size - offset) break;
        if (relationship == RELATION_NUMA_NODE) topology.nodes++;
        if (relationship == RELATION_PROCESSOR_CORE) {
            topology.cores++;
            topology.logicalProcessors += records[offset + RECORD_HEADER] & CORE_FLAG_SMT ? 2 : 1;
        }
        offset += length;
    }
    return topology;
}

void readNodeLayout(const char* sysRoot, NodeLayout& layout) {
    // The counts are stored only at the end, so an early return leaves nodes at 0 and nodeOfThread
    // answers -1.
    memset(&layout, 0, sizeof layout);
    char path[512];
    CpuSet nodes, online;
    snprintf(path, sizeof path, "%s/devices/system/node/has_cpu", sysRoot);
    if (!readCpuList(path, nodes)) return;
    snprintf(path, sizeof path, "%s/devices/system/cpu/online", sysRoot);
    if (!readCpuList(path, online)) return;
    ProcessorTopology topology{0, 0, 0};
    for (int node = 0; node < MAX_CPUS && topology.nodes < MAX_NODES; node++) {
        if (!hasCpu(nodes, node)) continue;
        snprintf(path, sizeof path, "%s/devices/system/node/node%d/cpulist", sysRoot, node);
        // Slots follow the count of nodes found, not their numbers: nodes 0 and 2 fill slots 0 and
        // 1.
        if (!readCpuList(path, layout.nodeCpus[topology.nodes])) return;
        topology.nodes++;
    }
    for (int cpu = 0; cpu < MAX_CPUS; cpu++) {
        if (!hasCpu(online, cpu)) continue;
        topology.logicalProcessors++;
        topology.cores += startsCore(sysRoot, cpu);
    }
    layout.topology = topology;
}

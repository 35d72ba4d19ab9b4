# SPDX-License-Identifier: GPL-3.0-or-later
# Plays the instrumented program through a short bench, perft and searches with a network so
# that its profile counts are written to the directory PROFILE.
# Usage: cmake -DPROGRAM=... -DPROFILE=... -DNETWORK=... -P train_profile.cmake
# Counts of an earlier run would add up with this one's.
file(GLOB counts ${PROFILE}/*.gcda)
if(counts)
  file(REMOVE ${counts})
endif()
file(MAKE_DIRECTORY ${PROFILE})

execute_process(COMMAND ${PROGRAM} bench 10 OUTPUT_FILE ${PROFILE}/bench.run
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} bench failed: ${status}")
endif()

file(WRITE ${PROFILE}/perft.in
  "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1\n"
  "perft 4\nposition startpos\nperft 5\nquit\n")
execute_process(COMMAND ${PROGRAM} INPUT_FILE ${PROFILE}/perft.in OUTPUT_FILE ${PROFILE}/perft.run
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} perft failed: ${status}")
endif()

# Searches with the network of random weights in NETWORK, the first three with the network code
# that the processor runs and the others with the build's own (TARVOLIN_BASELINE), so that both
# are trained in the builds where the two differ.
function(search_with_network code)
  string(CONCAT searches ${ARGN})
  file(WRITE ${PROFILE}/network.in
    "setoption name EvalFile value ${NETWORK}\n${searches}isready\nquit\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${code} ${PROGRAM}
    INPUT_FILE ${PROFILE}/network.in OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT output MATCHES "set EvalFile" OR output MATCHES "info string Network ")
    message(FATAL_ERROR "${PROGRAM} did not search with ${NETWORK} (${code}): ${status}")
  endif()
endfunction()
search_with_network(--unset=TARVOLIN_BASELINE
  "position startpos\ngo depth 11\n"
  "position fen r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14\ngo depth 11\n"
  "position fen 4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24\ngo depth 11\n")
search_with_network(TARVOLIN_BASELINE=1
  "position fen 8/8/1p2k1p1/3p3p/1p1P1P1P/1P2PK2/8/8 w - - 3 54\ngo depth 11\n"
  "position fen 1r2r2k/1b4q1/pp5p/2pPp1p1/P3Pn2/1P1B1Q1P/2R3P1/4BR1K b - - 1 37\ngo depth 11\n"
  "position fen 8/1p2pk1p/p1p1r1p1/3n4/8/5R2/PP3PPP/4R1K1 b - - 3 27\ngo depth 11\n")

# The bench report is the custom command's output: written last, after a complete run.
file(RENAME ${PROFILE}/bench.run ${PROFILE}/bench.txt)

# Plays the instrumented program through a short bench and perft so that its profile counts
# are written to the directory PROFILE. Usage: cmake -DPROGRAM=... -DPROFILE=... -P train_profile.cmake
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

# The bench report is the custom command's output: written last, after a complete run.
file(RENAME ${PROFILE}/bench.run ${PROFILE}/bench.txt)

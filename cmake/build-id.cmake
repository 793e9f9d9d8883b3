# The build id, VANTREL_BUILD_VERSION: the version and the commit the tree was built
# from, as 1.0.0+<12 hex digits>, with ".modified" when tracked files differ from that
# commit, and 1.0.0+no-git for a tree outside git. The version resources and the
# checker's --version carry it. VANTREL_SOURCE_TIME is the commit's time (seconds since
# 1970; SOURCE_DATE_EPOCH, or 1980-01-01, outside git): the zips' entries carry it, so
# they do not depend on when they were made. Both are read whenever the tree is
# configured, which the test and the package commands do on every run.
set(VANTREL_BUILD_VERSION ${PROJECT_VERSION}+no-git)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VANTREL_SOURCE_TIME $ENV{SOURCE_DATE_EPOCH})
else()
  set(VANTREL_SOURCE_TIME 315532800)
endif()
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
  # A source folder inside some other repository is not a checkout of this one.
  if(git_status EQUAL 0 AND git_top)
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
  endif()
  if(git_status EQUAL 0 AND git_top STREQUAL source_top)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h%n%ct --abbrev=12 WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_changes ERROR_QUIET)
    string(REPLACE "\n" ";" git_commit "${git_commit}")
    list(LENGTH git_commit git_fields)
    if(git_fields EQUAL 2)
      list(GET git_commit 0 commit_hash)
      list(GET git_commit 1 VANTREL_SOURCE_TIME)
      set(VANTREL_BUILD_VERSION ${PROJECT_VERSION}+${commit_hash})
      if(git_changes)
        string(APPEND VANTREL_BUILD_VERSION .modified)
      endif()
    endif()
  endif()
endif()
message(STATUS "Build id: ${VANTREL_BUILD_VERSION}")

# Builds and runs a consumer made of the README's FetchContent block as a user copies it,
# with GIT_REPOSITORY pointing at this repository. GIT_TAG must name a branch or tag of
# the repository, or of the one it was cloned from; the fetch itself checks out the
# commit at HEAD, so that the test builds the sources under test.
set(build ${WORK_DIR}/fetch-content)
file(REMOVE_RECURSE ${build})

file(READ ${SOURCE_DIR}/README.md readme)
if(NOT readme MATCHES "```cmake\n(include\\(FetchContent\\)\n[^`]*)```")
  message(FATAL_ERROR "README.md has no ```cmake block that starts with include(FetchContent)")
endif()
set(block "${CMAKE_MATCH_1}")
if(NOT block MATCHES "GIT_TAG ([^ \n)]+)")
  message(FATAL_ERROR "the README's FetchContent block names no GIT_TAG:\n${block}")
endif()
set(tag ${CMAKE_MATCH_1})

function(git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ${ARGN} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(git_failed ${failed} PARENT_SCOPE)
  set(git_output ${output} PARENT_SCOPE)
endfunction()
set(tag_found FALSE)
foreach(ref IN ITEMS refs/heads/${tag} refs/tags/${tag} refs/remotes/origin/${tag})
  git(rev-parse --verify --quiet ${ref}^{commit})
  if(NOT git_failed)
    set(tag_found TRUE)
  endif()
endforeach()
if(NOT tag_found)
  message(FATAL_ERROR "the README's GIT_TAG ${tag} is no branch or tag of ${SOURCE_DIR}")
endif()
git(rev-parse --verify HEAD)
if(git_failed)
  message(FATAL_ERROR "${SOURCE_DIR} has no commit checked out")
endif()
set(head ${git_output})

string(REGEX REPLACE "GIT_REPOSITORY [^ \n)]+" "GIT_REPOSITORY file://${SOURCE_DIR}" block
                     "${block}")
string(REGEX REPLACE "GIT_TAG [^ \n)]+" "GIT_TAG ${head}" block "${block}")
file(WRITE ${build}/source/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(fetch_content_consumer LANGUAGES CXX)\n"
     "${block}")
configure_file(${CONSUMER} ${build}/source/main.cpp COPYONLY)

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${build}/source -B ${build}/build -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
          -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=${BUILD_SHARED_LIBS}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}/build OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${build}/build/app COMMAND_ERROR_IS_FATAL ANY)

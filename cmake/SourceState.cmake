# quarendale_source_state(<source-dir> <commit-var> <tree-var>)
#
# The commit the sources are at and whether the tree holds changes beyond it
# ("clean" or "changed"; untracked files count, as a build may pick them
# up); both "unknown" when the folder is not the top of a git work tree (a
# copy of the sources, or git missing). Used at build time by the tools'
# --version and the release build's BUILDINFO, so that they agree.
function(quarendale_source_state dir commit_var tree_var)
  set(commit unknown)
  set(tree unknown)
  find_program(_quarendale_git git)
  if(_quarendale_git)
    execute_process(COMMAND ${_quarendale_git} -C ${dir} rev-parse --show-toplevel HEAD
      RESULT_VARIABLE result OUTPUT_VARIABLE lines ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" lines "${lines}")
    list(LENGTH lines count)
    if(result EQUAL 0 AND count EQUAL 2)
      list(GET lines 0 top)
      list(GET lines 1 head)
      file(REAL_PATH "${dir}" real_dir)
      file(REAL_PATH "${top}" real_top)
      # A copy of the sources inside some other repository is not that
      # repository's commit.
      if(real_dir STREQUAL real_top)
        set(commit ${head})
        execute_process(COMMAND ${_quarendale_git} -C ${dir} status --porcelain --untracked-files=normal
          RESULT_VARIABLE result OUTPUT_VARIABLE changes ERROR_QUIET)
        if(NOT result EQUAL 0)
          set(tree unknown)
        elseif(changes STREQUAL "")
          set(tree clean)
        else()
          set(tree changed)
        endif()
      endif()
    endif()
  endif()
  set(${commit_var} ${commit} PARENT_SCOPE)
  set(${tree_var} ${tree} PARENT_SCOPE)
endfunction()

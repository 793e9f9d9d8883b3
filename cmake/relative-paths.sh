#!/usr/bin/env bash
# relative-paths.sh SOURCE_DIR RELATIVE COMPILER ARGS...: runs the compiler (or the
# link through it) with the clone's folder in every argument written as RELATIVE (the
# path from the build tree, where ninja runs it, to the clone). clang 14 writes its
# whole command line into each object's CodeView, and lld its own into the PDB, so an
# absolute path there would make every clone's PDB, and the image that carries its
# GUID, differ.
source_dir=$1 relative=$2
shift 2
arguments=()
for argument in "$@"; do
  if [ "$argument" = "$source_dir" ]; then
    arguments+=("$relative")
  else
    arguments+=("${argument//"$source_dir/"/"$relative/"}")
  fi
done
exec "${arguments[@]}"

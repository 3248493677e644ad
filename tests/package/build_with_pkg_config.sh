#!/bin/sh
# Builds and runs the consumer with the flags pkg-config gives for an installed prefix:
# linked to the shared libraries, or with -static and pkg-config's --static, which adds
# what the static libraries need in turn.
# Usage: build_with_pkg_config.sh shared|static PREFIX_LIBDIR CXX CXXFLAGS SOURCE OUTPUT
set -eu
kind=$1 libdir=$2 cxx=$3 cxxflags=$4 source=$5 output=$6
export PKG_CONFIG_PATH="$libdir/pkgconfig"
link='' pc_static=''
[ "$kind" = static ] && link=-static pc_static=--static
# shellcheck disable=SC2086,SC2046 # the flags are meant to split into words
"$cxx" -std=c++17 $cxxflags $link "$source" \
  $(pkg-config $pc_static --cflags --libs tarkel-timer) -o "$output"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir tarkel-timer)" "$output"

#!/bin/sh
# Builds and runs the consumer with the flags pkg-config gives for an installed prefix.
# Usage: build_with_pkg_config.sh PREFIX_LIBDIR CXX CXXFLAGS SOURCE OUTPUT
set -eu
libdir=$1 cxx=$2 cxxflags=$3 source=$4 output=$5
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2086 # the flags are meant to split into words
"$cxx" -std=c++17 $cxxflags "$source" $(pkg-config --cflags --libs tarkel-timer) -o "$output"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir tarkel-timer)" "$output"

#!/usr/bin/env bash
# The package never breaks a host's build through its catalogs' names: catalogs that would
# share generated files, a header prefix or a defined name, a header named like the
# package's own, a call from the wrong folder, a call without a catalog or with an empty one,
# and a set number in two catalogs of one call each stop the configure or the build with a
# message naming what clashes or is missing; a catalog whose path holds '*/' builds with every warning
# an error.
#
# usage: catalog_names_test.sh NATIVE_BUILD
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1
. "$(dirname "$0")/../support/shell_checks.sh"

check "the package installs" cmake --install "$native_build" --prefix "$work/prefix" >/dev/null

# project NAME CMAKE-LINES... : a host project whose library `texts` gets the given lines.
project() {
  local source=$work/$1; shift
  mkdir -p "$source"
  { printf 'cmake_minimum_required(VERSION 3.20)\nproject(Names LANGUAGES C)\nfind_package(Quorlinde REQUIRED)\n'
    printf 'add_library(texts STATIC use.c)\ntarget_compile_options(texts PRIVATE -Wall -Werror)\n'
    printf '%s\n' "$@"; } >"$source/CMakeLists.txt"
  [ -e "$source/use.c" ] || printf 'int Use(void) { return 0; }\n' >"$source/use.c"
}
catalog() { mkdir -p "$(dirname "$work/$1")"; printf "$2" >"$work/$1"; }
# configure NAME / build NAME: their output, in $work/log
configure() {
  cmake -S "$work/$1" -B "$work/$1/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" \
        -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/log" 2>&1
}
build() { configure "$1" && cmake --build "$work/$1/build" >"$work/log" 2>&1; }
# CMake wraps its messages: lines are joined and runs of blanks made one before the search.
says() { tr '\n' ' ' <"$work/log" | tr -s ' ' | grep -q -- "$1"; }

catalog one-name/one/menu.catalog '1 File\n'
catalog one-name/two/menu.catalog '2 Edit\n'
project one-name 'quorlinde_add_texts(texts one/menu.catalog)' 'quorlinde_add_texts(texts two/menu.catalog)'
configure one-name
check "two catalogs of one name in one target stop the configure" [ $? != 0 ]
check "naming both" says "one-name/two/menu.catalog and $work/one-name/one/menu.catalog would both give menu.h"

catalog languages/texts.en.catalog '1 File\n'
catalog languages/texts.de.catalog '2 Datei\n'
project languages 'quorlinde_add_texts(texts texts.en.catalog)' 'quorlinde_add_texts(texts texts.de.catalog)'
configure languages
check "texts.en and texts.de in one target stop the configure" [ $? != 0 ]
check "naming both" says "texts.de.catalog and .*texts.en.catalog"

catalog subfolder/menu/menu.catalog '1 File\n'
project subfolder 'add_subdirectory(menu)'
printf 'quorlinde_add_texts(texts menu.catalog)\n' >"$work/subfolder/menu/CMakeLists.txt"
configure subfolder
check "a call from another folder than the target's stops the configure" [ $? != 0 ]
check "saying where to call it" says "call it in $work/subfolder/CMakeLists.txt"

catalog prefix/my-texts.catalog '1 File\n'
catalog prefix/my_texts.catalog '2 Edit\n'
project prefix 'quorlinde_add_texts(texts my-texts.catalog)' 'quorlinde_add_texts(texts my_texts.catalog)'
build prefix
check "two catalogs whose headers share a prefix fail the build" [ $? != 0 ]
check "naming both" says "my.texts.catalog: its header's names start with MY_TEXTS_, and so do those of .*my.texts.catalog"

catalog defines/a.catalog '1 B_HELLO: Hi\n'
catalog defines/a_b.catalog '\n2 HELLO: Ho\n'
project defines 'quorlinde_add_texts(texts a.catalog)' 'quorlinde_add_texts(texts a_b.catalog)'
build defines
check "a name that another catalog's header defines too fails the build" [ $? != 0 ]
check "naming both places" says "a.catalog:1:1: this name makes A_B_HELLO, which the header of .*a_b.catalog defines too (line 2)"

project no-catalog 'quorlinde_add_texts(texts)'
configure no-catalog
check "a call without a catalog stops the configure" [ $? != 0 ]
check "asking for one" says "quorlinde_add_texts(texts): name at least one catalog"

catalog empty-name/menu.catalog '1 File\n'
project empty-name 'quorlinde_add_texts(texts menu.catalog "")'
configure empty-name
check "an empty catalog name stops the configure" [ $? != 0 ]
check "saying which" says "quorlinde_add_texts(texts): catalog 2 of the call is an empty name"

catalog one-call/menu.catalog '1 File\n'
catalog one-call/help.catalog '\n1 Help\n'
project one-call 'quorlinde_add_texts(texts menu.catalog help.catalog)'
build one-call
check "a set number in two catalogs of one call fails the build" [ $? != 0 ]
check "naming both lines" says "help.catalog:2:1: set number 1 is also in .*menu.catalog on line 1"

catalog package/quorlinde.catalog '1 File\n'
project package 'quorlinde_add_texts(texts quorlinde.catalog)'
build package
check "a catalog named quorlinde fails the build" [ $? != 0 ]
check "saying why" says "give the header (in CMake, the catalog) a name"

catalog alone/menu.catalog '1 File\n'
catalog alone/help.catalog '2 Help\n'
project alone 'quorlinde_add_texts(texts menu.catalog)' 'quorlinde_add_texts(texts help.catalog)'
build alone
sleep 1  # a new modification time, on file systems with coarse ones
printf '1 Open\n' >"$work/alone/menu.catalog"
cmake --build "$work/alone/build" >"$work/log" 2>&1
check "an edit of one catalog encodes that one" says "Encoding the texts of menu.catalog"
check "and not the others of its target" eval '! says "Encoding the texts of help.catalog"'

catalog 'comment/odd*/*dir/texts.catalog' '1 WELCOME: Hi\n'
printf '#include "texts.h"\nint Use(void) { return TEXTS_WELCOME + (int)TEXTS_TEXT_COUNT; }\n' >"$work/comment/use.c"
project comment 'quorlinde_add_texts(texts "odd*/*dir/texts.catalog")'
check "a catalog whose path holds '*/' and '/*' builds with warnings as errors" build comment
[ "$failed" = 0 ] || cat "$work/log" >&2
finish

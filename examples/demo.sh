#!/bin/sh
# Builds the reverse-Polish calculator in rpn/ with this suite alone: clang
# only compiles C to PowerPC assembly; tessa assembles it, zelk links it
# against Debian's 64-bit PowerPC C library, qemu runs it, and vistra and
# symra show what was made.
#   demo.sh [dynamic|static] BIN-DIR WORK-DIR
set -eu
kind=$1
bin=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
sysroot=/usr/powerpc64-linux-gnu
lib=$sysroot/lib
gcc_lib=/usr/lib/gcc-cross/powerpc64-linux-gnu/12

mkdir -p "$work"
cd "$work"
for f in main stack format; do
  clang --target=powerpc64-linux-gnu -O2 -fno-addrsig -S -o $f.s "$here/rpn/$f.c"
  "$bin/tessa" -o $f.o $f.s
done
echo "\$ zelk -m elf64ppc -o rpn ... main.o stack.o format.o -lc"
if [ "$kind" = static ]; then
  "$bin/zelk" -m elf64ppc -static -o rpn $lib/crt1.o $lib/crti.o $gcc_lib/crtbeginT.o \
    main.o stack.o format.o \
    --start-group $lib/libc.a $gcc_lib/libgcc.a $gcc_lib/libgcc_eh.a --end-group \
    $gcc_lib/crtend.o $lib/crtn.o
else
  "$bin/zelk" -m elf64ppc --dynamic-linker /lib64/ld64.so.1 -o rpn \
    $lib/crt1.o $lib/crti.o $gcc_lib/crtbegin.o main.o stack.o format.o \
    -L$lib -lc $gcc_lib/crtend.o $lib/crtn.o
fi
echo "\$ qemu-ppc64 ./rpn"
qemu-ppc64 -L $sysroot ./rpn
# ELFv1 code: a function's symbol names its descriptor in .opd; vistra
# shows its code under the dot-name.
echo "\$ vistra -d --disassemble=.push rpn"
"$bin/vistra" -d --disassemble=.push rpn | sed -n '/<\.push>:/,/^$/p'
echo "\$ symra -n rpn | grep -E ' (main|push|pop|apply|format_number)\$'"
"$bin/symra" -n rpn | grep -E ' (main|push|pop|apply|format_number)$'

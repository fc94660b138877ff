#!/usr/bin/env python3
"""Writes the C files of the test program's big global tables.

gen-globals.py OUTDIR FILES PER_FILE

Each file gN.c defines PER_FILE globals and reads every global of the next
file, so that each file has PER_FILE entries of its own in the TOC and all
of them together hold FILES * PER_FILE; it also keeps a table of pointers
to some of its own globals. gmain.c sums and changes them through those
functions and registers the part that prints the sums.
"""
import os
import sys


def value(f, i):
    return (f * 7919 + i * 104729) % 1000003 - 500000


def write_if_changed(path, text):
    try:
        with open(path) as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as out:
        out.write(text)


def table_file(f, files, per_file):
    nxt = (f + 1) % files
    lines = ["/* Written by gen-globals.py. */"]
    lines += [f"extern long g{nxt}_{i};" for i in range(per_file)] if nxt != f else []
    lines += [f"long g{f}_{i} = {value(f, i)};" for i in range(per_file)]
    lines.append(f"long\ngen{f}_sum_next (void)\n{{\n  long s = 0;")
    lines += [f"  s = s * 3 + g{nxt}_{i};" for i in range(per_file)]
    lines.append("  return s;\n}")
    lines.append(f"void\ngen{f}_touch_next (long step)\n{{")
    lines += [f"  g{nxt}_{i} += step * {i % 5 - 2};" for i in range(0, per_file, 3)]
    lines.append("}")
    picked = list(range(0, per_file, 11))
    lines.append(f"long *const gen{f}_ptrs[] = {{")
    lines += [f"  &g{f}_{i}," for i in picked]
    lines.append("};")
    lines.append(f"long\ngen{f}_sum_own (void)\n{{\n  long s = 0;")
    lines.append(f"  for (unsigned i = 0; i < {len(picked)}; i++)\n    s += *gen{f}_ptrs[i] ^ i;")
    lines.append("  return s;\n}")
    return "\n".join(lines) + "\n"


def main_file(files):
    lines = ["/* Written by gen-globals.py. */", "#include <stdio.h>", '#include "rp.h"']
    for f in range(files):
        lines.append(f"long gen{f}_sum_next (void);")
        lines.append(f"void gen{f}_touch_next (long step);")
        lines.append(f"long gen{f}_sum_own (void);")
    lines.append("static long (*const sums[]) (void) = {")
    lines += [f"  gen{f}_sum_next, gen{f}_sum_own," for f in range(files)]
    lines.append("};")
    lines.append("static void (*const touches[]) (long) = {")
    lines += [f"  gen{f}_touch_next," for f in range(files)]
    lines.append("};")
    lines.append("""
long
rp_gen_total (void)
{
  long t = 0;
  for (unsigned i = 0; i < sizeof sums / sizeof sums[0]; i++)
    t = t * 7 + sums[i] ();
  return t;
}

long
rp_gen_touch (int step)
{
  for (unsigned i = 0; i < sizeof touches / sizeof touches[0]; i++)
    touches[i] (step + (long) i);
  return rp_gen_total ();
}

static int
globals_part (void)
{
  int h = 0;
  for (unsigned i = 0; i < sizeof sums / sizeof sums[0]; i++)
    {
      long s = sums[i] ();
      printf ("table %u: %ld\\n", i, s);
      h = rp_mix (h, s);
    }
  printf ("total %ld\\n", rp_gen_total ());
  for (int step = 1; step <= 3; step++)
    printf ("after touch %d: %ld\\n", step, rp_gen_touch (step));
  return h;
}

RP_PART (globals_part_record, "globals", globals_part, 10);""")
    return "\n".join(lines) + "\n"


def main():
    outdir, files, per_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(outdir, exist_ok=True)
    for f in range(files):
        write_if_changed(os.path.join(outdir, f"g{f}.c"), table_file(f, files, per_file))
    write_if_changed(os.path.join(outdir, "gmain.c"), main_file(files))


main()

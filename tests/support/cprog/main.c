/* Runs a set of Mica programs through both engines and prints what they
   print; the two engines must agree.  */
#include "mica.h"

/* Runs small Mica programs through the tree walker and the bytecode engine and compares their
   output and final error. main calls run_one twice for a program, with engine 0 and then 1, and
   same decides whether the results match. The tree engine's results are printed, with the bytecode
   engine's added where they differ, and a difference makes the exit status 1. Adjacent string
   literals in the table join into one program, so the comma after a program's last line is what
   separates it from the next. */
static const char *const programs[] = {
  /* 0: arithmetic and precedence */
  "print 1 + 2 * 3, (1 + 2) * 3, 7 / 2, 7 % 3, -7 / 2, 0x10 + 1;\n"
  "print 9223372036854775807 + 1, 1 == 1, 1 != 1, 2 < 3 && 3 < 4, 0 || 5;\n",

  /* 1: functions, recursion, closures */
  "fn fib(n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n"
  "print fib(20);\n"
  "fn counter() { let n = 0; return fn () { n = n + 1; return n; }; }\n"
  "let c = counter(); c(); c(); print c();\n"
  "let add = fn (a, b) { return a + b; }; print add(40, 2);\n",

  /* 2: lists and higher-order builtins */
  "let xs = range(1, 11);\n"
  "print xs, len(xs);\n"
  "print map(xs, fn (x) { return x * x; });\n"
  "print filter(xs, fn (x) { return x % 3 == 0; });\n"
  "print reduce(xs, fn (a, b) { return a + b; }, 0);\n"
  "print sort([5, 3, 9, 1, 7]), sort([5, 3, 9, 1, 7], fn (a, b) { return b - a; });\n"
  "print reverse([1, 2, 3]), contains(xs, 7), contains(xs, 70);\n",

  /* 3: strings */
  "let s = \"hello, world\";\n"
  "print len(s), s[0], s[-1], substr(s, 7), substr(s, 0, 5);\n"
  "print split(\"a,b,,c\", \",\"), join([1, \"two\", 3], \"-\");\n"
  "print \"ab\" * 3, \"x\" + \"y\", ord(\"A\"), chr(98), str(12) + str([1]);\n"
  "print fmt(\"{} + {} = {}\", 2, 3, 5), hash(\"mica\"), int(\"-123\") + 1;\n"
  "print [\"q\\\"uote\", \"tab\\tnl\\n\", \"\\x01\"];\n",

  /* 4: loops and break */
  "let i = 0; let total = 0;\n"
  "while (i < 100) { i = i + 1; if (i % 7 == 0) { total = total + i; } if (i > 90) { break; } }\n"
  "print i, total;\n"
  "let found = nil;\n"
  "for (x in range(2, 50)) { let p = 1; for (d in range(2, x)) { if (x % d == 0) { p = 0; break; } }\n"
  "  if (p && x > 40) { found = x; break; } }\n"
  "print found;\n",

  /* 5: bignums */
  "print bigfact(30);\n"
  "print bigpow(2, 100), bigpow(big(\"-3\"), 5);\n"
  "print digitsum(bigfact(100)), big(\"123456789012345678901234567890\") + 1;\n"
  "print big(10) - big(\"100000000000000000000\"), bigfact(25) > bigpow(2, 80);\n",

  /* 6: errors and recovery */
  "print try(fn () { return 1 / 0; });\n"
  "print try(fn () { return [1, 2][5]; });\n"
  "print try(fn () { return undefined_name; });\n"
  "print try(fn () { error(\"custom \" + str(42)); });\n"
  "fn deep(n) { return deep(n + 1); }\n"
  "print try(fn () { return deep(0); });\n"
  "print try(fn () { return try(fn () { return 1 + nil; }); });\n"
  "print try(fn () { return 5; });\n",

  /* 7: a small sieve and a matrix product */
  "fn sieve(n) { let flags = map(range(n + 1), fn (x) { return 1; }); let out = [];\n"
  "  for (i in range(2, n + 1)) { if (flags[i]) { push(out, i); let j = i * i;\n"
  "    while (j <= n) { flags[j] = 0; j = j + i; } } } return out; }\n"
  "let ps = sieve(200); print len(ps), ps[-1], ps[0];\n",

  /* 8: matrices */
  "fn matmul(a, b) { let n = len(a); let m = len(b[0]); let k = len(b); let r = [];\n"
  "  for (i in range(n)) { let row = []; for (j in range(m)) { let s = 0;\n"
  "    for (t in range(k)) { s = s + a[i][t] * b[t][j]; } push(row, s); } push(r, row); } return r; }\n"
  "let a = [[1, 2], [3, 4]]; let m = a; let e = 0;\n"
  "while (e < 5) { m = matmul(m, a); e = e + 1; }\n"
  "print m, type(m), type(nil), type(matmul), type(len);\n",

  /* 9: a word-frequency count with an association list */
  "let text = \"the quick brown fox jumps over the lazy dog the fox\";\n"
  "let counts = [];\n"
  "for (w in split(text, \" \")) { let hit = 0;\n"
  "  for (pair in counts) { if (pair[0] == w) { pair[1] = pair[1] + 1; hit = 1; break; } }\n"
  "  if (!hit) { push(counts, [w, 1]); } }\n"
  "print sort(counts, fn (a, b) { if (a[1] != b[1]) { return b[1] - a[1]; } if (a[0] < b[0]) { return -1; } return 1; });\n",

  /* 10: mutual recursion, min/max, else-if chains */
  "fn is_even(n) { if (n == 0) { return 1; } return is_odd(n - 1); }\n"
  "fn is_odd(n) { if (n == 0) { return 0; } return is_even(n - 1); }\n"
  "fn classify(n) { if (n < 0) { return \"neg\"; } else if (n == 0) { return \"zero\"; } else if (n < 10) { return \"small\"; } else { return \"big\"; } }\n"
  "print is_even(10), is_odd(7), min(4, 2, 8), max(\"pear\", \"apple\"), map([-3, 0, 4, 12], classify);\n",

  /* 11: syntax error inside try-less top level is reported by the host */
  "print 1 +;\n",
};

typedef struct run_result
{
  /* Text printed up to the end of the run, or up to the error. */
  char *output;
  /* Null when the run finished without an error, which is how the comparison tells the two cases
     apart. */
  char *error;
} run_result;

/* Sets the globals that one run needs, then parses, installs the builtins in a fresh global scope
   and runs the chosen engine. Parsing from source again for the second engine means it does not
   see a tree or variables left by the first. */
static run_result
run_one (const char *src, int engine)
{
  run_result r = { MICA_NULL, MICA_NULL };
  mica_strbuf out;
  sb_init (&out);
  mica_output = &out;
  mica_engine = engine;
  /* A run that ended in longjmp may have left a nonzero depth, so the count starts afresh. */
  mica_depth = 0;
  mica_handler h;
  h.prev = MICA_NULL;
  h.message[0] = 0;
  /* This has to be in place before parse_program, because syntax errors such as the one in program
     11 take the same route as runtime errors. */
  mica_current_handler = &h;
  if (setjmp (h.buf) == 0)
    {
      mica_node *prog = parse_program (src);
      mica_env *global = env_new (MICA_NULL);
      builtins_install (global);
      if (engine == 1)
        vm_run (compile_program (prog), global, &out);
      else
        eval_program (prog, global, &out);
    }
  else
    r.error = mica_strdup (h.message);
  /* h lives in this stack frame, so the global must stop pointing to it before the return. Its
     message had to be copied for the same reason. */
  mica_current_handler = MICA_NULL;
  /* Taken on both paths, so output printed before an error is compared too. */
  r.output = sb_take (&out);
  return r;
}

static int
same (const char *a, const char *b)
{
  /* With a null on one side, only two nulls count as equal: an error in one engine alone is a
     mismatch. */
  if (!a || !b)
    return a == b;
  return strcmp (a, b) == 0;
}

int
main (void)
{
  /* Static storage starts at zero and, unlike a changed local variable, has a defined value after
     longjmp. */
  static int failures;
  int nprog = (int) (sizeof programs / sizeof programs[0]);
  for (int i = 0; i < nprog; i++)
    {
      run_result tree = run_one (programs[i], 0);
      run_result byte = run_one (programs[i], 1);
      printf ("== program %d\n%s", i, tree.output);
      if (tree.error)
        printf ("error: %s\n", tree.error);
      if (!same (tree.output, byte.output) || !same (tree.error, byte.error))
        {
          printf ("MISMATCH in program %d (bytecode engine):\n%s", i, byte.output);
          if (byte.error)
            printf ("error: %s\n", byte.error);
          failures++;
        }
    }

  /* The bytecode of one small program, to exercise the disassembler.  */
  mica_handler h;
  h.prev = MICA_NULL;
  mica_current_handler = &h;
  if (setjmp (h.buf) == 0)
    {
      mica_strbuf sb;
      sb_init (&sb);
      /* This program is compiled but not run. It takes in a loop over a list, ||, both branches of
         an if and break. */
      code_disassemble (&sb, compile_program (parse_program (
        "let t = 0; for (x in [1, 2, 300]) { if (x > 1 || t) { t = t + x; } else { break; } } print t;")));
      printf ("%s", sb.data);
      free (sb.data);
    }
  else
    printf ("error: %s\n", h.message);
  mica_current_handler = MICA_NULL;

  /* Interning is not tied to one run, so a new name in a test program can change this line of the
     output. */
  printf ("names interned: %d\n", sym_count ());
  printf ("steps counted: %s\n", mica_steps > 0 ? "yes" : "no");
  printf ("%s\n", failures ? "FAILED" : "all engines agree");
  return failures ? 1 : 0;
}

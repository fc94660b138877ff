/* Records in initialised data: tables of structures holding strings and
   function pointers (addresses the loader relocates), a character
   classifier over a dense switch, and the library's vector driven through
   callbacks defined here. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp32.h"

/* Drives tables of records through function pointers: shapes with their area functions, folds with
   their start values, and comparisons handed to the library's vector. rp_records prints the
   shapes, classifies a sample text, then fills a vector with pseudo-random values, folds, sorts
   and searches it. The steps on the vector depend on their order, since the search needs the
   ascending sort and the mixing fold sees the values in their original order. Areas, class counts,
   folds and two sorted values feed the returned hash. */
struct shape
{
  const char *name;
  int32_t sides;
  /* Returns the area in hundredths, which rp_format_fixed prints with scale 2. */
  int64_t (*area_x100) (const int64_t *dims);
  /* Unused entries are 0; how many count depends on the area function. */
  int64_t dims[3];
};

static int64_t
rect_area (const int64_t *d)
{
  return d[0] * d[1] * 100;
}

static int64_t
triangle_area (const int64_t *d)
{
  /* Half of 100, so no half is lost to integer division: 7 and 9 give 3150, printed as 31.50. */
  return d[0] * d[1] * 50;
}

static int64_t
circle_area (const int64_t *d)
{
  /* 314159/1000 as the ratio, in integers. */
  return d[0] * d[0] * 314159 / 1000;
}

static int64_t
trapezoid_area (const int64_t *d)
{
  /* Half the sum of the parallel sides times the height, in hundredths: 3, 5 and 4 give 1600, or
     16.00. */
  return (d[0] + d[1]) * d[2] * 50;
}

const struct shape rp_shapes[] = {
  { "square", 4, rect_area, { 12, 12, 0 } },
  { "rectangle", 4, rect_area, { 1000000, 3000000, 0 } },
  { "triangle", 3, triangle_area, { 7, 9, 0 } },
  { "circle", 0, circle_area, { 10000, 0, 0 } },
  { "trapezoid", 4, trapezoid_area, { 3, 5, 4 } },
};

/* A table of pointers into the table itself and to strings. */
static const struct shape *const by_sides[] = { &rp_shapes[3], &rp_shapes[2], &rp_shapes[0], &rp_shapes[1],
                                                &rp_shapes[4], NULL };
/* Indexed by sides - 2, with 0 sides mapped to entry 0: 3 gives "three-sided" and 4 gives
   "four-sided". */
static const char *const kinds[] = { "round", "three-sided", "four-sided" };

enum char_class
{
  CC_SPACE,
  CC_DIGIT,
  CC_LOWER,
  CC_UPPER,
  CC_PUNCT,
  CC_OTHER,
  CC_COUNT
};

static enum char_class
classify (int c)
{
  switch (c)
    {
    case ' ':
    case '\t':
    case '\n':
      return CC_SPACE;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return CC_DIGIT;
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'b':
    case 'c':
    case 'd':
    case 'f':
    case 'g':
    case 'h':
    case 'j':
    case 'k':
    case 'l':
    case 'm':
    case 'n':
    case 'p':
    case 'q':
    case 'r':
    case 's':
    case 't':
    case 'v':
    case 'w':
    case 'x':
    case 'y':
    case 'z':
      return CC_LOWER;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'I':
    case 'J':
    case 'K':
    case 'L':
    case 'M':
    case 'N':
    case 'O':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
    case 'T':
    case 'U':
    case 'V':
    case 'W':
    case 'X':
    case 'Y':
    case 'Z':
      return CC_UPPER;
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case '-':
    case '(':
    case ')':
      return CC_PUNCT;
    default:
      return CC_OTHER;
    }
}

/* Indexed by enum char_class, so the order must match. */
static const char *const class_names[CC_COUNT] = { "space", "digit", "lower", "upper", "punct", "other" };

static int
ascending (int64_t a, int64_t b)
{
  /* Compares instead of subtracting, as a difference of two 64-bit values may overflow. */
  return a < b ? -1 : a > b;
}

static int
descending_by_low_digits (int64_t a, int64_t b)
{
  /* The remainder keeps the sign of its operand, so negative values have low digits from -999 to
     0: 5999 comes before 1002, and -5001 after both. */
  int64_t x = a % 1000, y = b % 1000;
  if (x != y)
    return x > y ? -1 : 1;
  /* Settles equal low digits by the whole value, so only identical numbers compare equal. */
  return ascending (a, b);
}

static int64_t
add (int64_t a, int64_t b)
{
  return a + b;
}

static int64_t
mix (int64_t a, int64_t b)
{
  /* Wraps as unsigned. Unlike the sum and the maximum, the result depends on the order of the
     values. */
  return (int64_t) ((uint64_t) a * 31 + (uint64_t) b);
}

static int64_t
maxof (int64_t a, int64_t b)
{
  return a > b ? a : b;
}

struct folding
{
  const char *name;
  int64_t start;
  int64_t (*f) (int64_t, int64_t);
};

/* Each start suits its function: 0 leaves a sum unchanged, and INT64_MIN gives way to any element
   in a maximum. */
static const struct folding foldings[] = { { "sum", 0, add }, { "mix", 7, mix }, { "max", INT64_MIN, maxof } };

uint32_t
rp_records (void)
{
  uint32_t h = 0;
  for (size_t i = 0; i < sizeof rp_shapes / sizeof rp_shapes[0]; i++)
    {
      const struct shape *s = &rp_shapes[i];
      int64_t a = s->area_x100 (s->dims);
      char text[48];
      rp_format_fixed (text, sizeof text, a, 2);
      rp_line ("%-9s %s, area %s", s->name, kinds[s->sides == 0 ? 0 : s->sides - 2], text);
      h = rp_mix (h, (uint64_t) a);
    }
  char order[128] = "";
  /* The closing NULL ends the loop and also lets p[1] be read at the last shape, where no
     separator follows. */
  for (const struct shape *const *p = by_sides; *p != NULL; p++)
    {
      strcat (order, (*p)->name);
      strcat (order, p[1] ? " < " : "");
    }
  rp_line ("by sides: %s", order);

  static const char sample[] = "The 3 quick (brown) foxes jumped over 12 lazy dogs; then, at 9:45, they slept!\t~";
  int counts[CC_COUNT] = { 0 };
  for (const char *p = sample; *p; p++)
    counts[classify ((unsigned char) *p)]++;
  char line[128] = "";
  for (int c = 0; c < CC_COUNT; c++)
    {
      char part[24];
      snprintf (part, sizeof part, "%s%s %d", c ? ", " : "", class_names[c], counts[c]);
      strcat (line, part);
      h = rp_mix (h, (uint64_t) counts[c]);
    }
  rp_line ("classes: %s", line);

  /* A zeroed vector is a valid empty one; the first push allocates room for 4 values. */
  struct rp_vec v = { NULL, 0, 0 };
  uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < 500; i++)
    {
      /* An xorshift generator: the same seed gives the same values on each run. The seed must not
         be 0, which these steps would never leave. */
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      /* Shifts the remainder so that values run from -500000000 to 500000006, giving both signs to
         the folds and sorts. */
      rp_vec_push (&v, (int64_t) (seed % 1000000007) - 500000000);
    }
  for (size_t i = 0; i < sizeof foldings / sizeof foldings[0]; i++)
    {
      int64_t r = rp_vec_fold (&v, foldings[i].start, foldings[i].f);
      rp_line ("fold %s over %d values: %" PRId64, foldings[i].name, v.count, r);
      h = rp_mix (h, (uint64_t) r);
    }
  /* Taken before sorting, which moves the values, so that the search has a value known to be
     present. */
  int64_t probe = v.items[123];
  rp_vec_sort (&v, ascending);
  /* The binary search needs the comparison the vector was sorted by, so it has to come before the
     second sort. */
  rp_line ("sorted: first %" PRId64 ", median %" PRId64 ", last %" PRId64 "; probe at %d", v.items[0],
           v.items[v.count / 2], v.items[v.count - 1], rp_vec_find (&v, probe, ascending));
  rp_vec_sort (&v, descending_by_low_digits);
  rp_line ("by low digits: %" PRId64 " %" PRId64 " %" PRId64, v.items[0], v.items[1], v.items[2]);
  /* Must read the items before rp_vec_free sets the pointer to NULL. */
  h = rp_mix (rp_mix (h, (uint64_t) v.items[0]), (uint64_t) v.items[v.count - 1]);
  rp_vec_free (&v);
  return h;
}

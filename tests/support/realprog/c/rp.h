/* The realistic C test program: many files that together use what large C
   programs use from their linker and C library.  Each part prints what it
   computed; every build, whatever its linker, must print the same.  */
#ifndef RP_H
#define RP_H

#include <stddef.h>
#include <stdint.h>

/* A registration record: each file that has a part to run puts one or more
   in the section "myreg"; the registry walks them from __start_myreg to
   __stop_myreg and runs them in name order.  */
struct rp_part
{
  const char *name;
  int (*run) (void);   /* answers a checksum of what it printed */
  int weight;
};

#define RP_PART(ident, label, fn, w)                                          \
  static const struct rp_part ident                                          \
      __attribute__ ((used, section ("myreg"), aligned (8))) = { label, fn, w }

/* registry.c */
int rp_run_parts (const char *only);
size_t rp_part_count (void);

/* strbuf.c: a growing string */
struct rp_buf
{
  char *data;
  size_t len, cap;
};
void rp_buf_init (struct rp_buf *b);
void rp_buf_free (struct rp_buf *b);
void rp_buf_putc (struct rp_buf *b, int c);
void rp_buf_puts (struct rp_buf *b, const char *s);
void rp_buf_printf (struct rp_buf *b, const char *fmt, ...) __attribute__ ((format (printf, 2, 3)));
uint32_t rp_hash (const char *s);
char *rp_strdup (const char *s);
int rp_split (const char *s, int sep, char ***out);
void rp_free_words (char **words, int n);

/* hashmap.c */
struct rp_map;
struct rp_map *rp_map_new (void);
void rp_map_free (struct rp_map *m);
long *rp_map_slot (struct rp_map *m, const char *key);
long rp_map_get (const struct rp_map *m, const char *key, long absent);
size_t rp_map_size (const struct rp_map *m);
void rp_map_each (const struct rp_map *m, void (*fn) (const char *, long, void *), void *arg);

/* sorting.c */
void rp_merge_sort (void *base, size_t n, size_t size, int (*cmp) (const void *, const void *));
int rp_cmp_long (const void *a, const void *b);
int rp_cmp_long_desc (const void *a, const void *b);
int rp_cmp_str (const void *a, const void *b);
extern int (*const rp_comparators[]) (const void *, const void *);
extern const char *const rp_comparator_names[];
extern const int rp_comparator_count;

/* calc.c: an expression evaluator whose errors unwind with longjmp */
int rp_calc (const char *text, long *value, char *error, size_t error_size);

/* tls.c, tls2.c */
extern __thread long rp_tls_counter;
extern __thread char rp_tls_name[16];
long rp_tls_bump (long by);
long rp_tls_other_file (void);
int rp_tls_threads (int nthreads, long *results);

/* fptable.c */
typedef long (*rp_binop) (long, long);
extern const struct rp_op { const char *name; rp_binop fn; } rp_ops[];
extern const int rp_op_count;
rp_binop rp_find_op (const char *name);
long rp_fold (rp_binop op, const long *xs, int n, long start);

/* the big global tables (generated) */
long rp_gen_total (void);
long rp_gen_touch (int step);

/* main.c and the shared library: interposition */
const char *rp_hook_name (void);
const char *rp_describe_hook (void);

/* libparts: the files that also form the program's own shared library */
struct rp_list;
struct rp_list *rp_list_new (void);
void rp_list_push (struct rp_list *l, long v);
void rp_list_each (const struct rp_list *l, void (*cb) (long, void *), void *arg);
long rp_list_reduce (const struct rp_list *l, long (*f) (long, long), long start);
size_t rp_list_length (const struct rp_list *l);
void rp_list_free (struct rp_list *l);
extern int rp_lib_calls;
extern const char rp_lib_banner[];
extern __thread int rp_lib_tls;
int rp_lib_tls_bump (void);
double rp_lib_mean (const double *xs, int n);
typedef int (*rp_visitor) (const char *key, int depth, void *arg);
int rp_lib_walk_tree (int depth, rp_visitor visit, void *arg);

/* events.c, common.c */
const char *rp_event_flavour (void);
long rp_common_check (void);

/* checksum helper shared by every part */
static inline int
rp_mix (int h, long v)
{
  return (int) (((unsigned) h * 31u) ^ (unsigned) (v & 0x7fffffff));
}

#endif

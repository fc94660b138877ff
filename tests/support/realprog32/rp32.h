/* The 32-bit real program: declarations shared by its files. Every value it
   prints has a fixed width (no long, no pointer sizes), so that the host's
   64-bit build and the 32-bit PowerPC builds print the same text. */
#ifndef RP32_H
#define RP32_H

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>

/* A running checksum over everything a part computes. */
uint32_t rp_mix (uint32_t h, uint64_t v);
uint32_t rp_hash_text (const char *s);

/* main.c: how a part reports. */
void rp_part (const char *name);
void rp_line (const char *fmt, ...) __attribute__ ((format (printf, 1, 2)));

/* arith.c */
uint32_t rp_arith (void);
int64_t rp_gcd64 (int64_t a, int64_t b);
uint64_t rp_isqrt64 (uint64_t v);
uint64_t rp_powmod64 (uint64_t base, uint64_t exp, uint64_t mod);

/* convert.c */
uint32_t rp_convert (void);
int rp_format_fixed (char *out, size_t size, int64_t value, int scale);

/* interp.c */
uint32_t rp_interp (void);

/* text.c */
uint32_t rp_text (void);

/* tls.c */
uint32_t rp_tls (void);

/* records.c */
uint32_t rp_records (void);

/* gmain.c (generated) */
uint32_t rp_generated (void);

/* The library (libcoll.c, libtls.c): in the executable or in its own
   shared library. */
struct rp_vec
{
  int64_t *items;
  int32_t count, cap;
};
void rp_vec_push (struct rp_vec *v, int64_t x);
void rp_vec_free (struct rp_vec *v);
void rp_vec_sort (struct rp_vec *v, int (*cmp) (int64_t, int64_t));
int64_t rp_vec_fold (const struct rp_vec *v, int64_t start, int64_t (*f) (int64_t, int64_t));
int32_t rp_vec_find (const struct rp_vec *v, int64_t x, int (*cmp) (int64_t, int64_t));
const char *rp_lib_name (void);
typedef size_t (*rp_text_fn) (const char *);
rp_text_fn rp_lib_text_fn (int which);
int32_t rp_lib_call_count (void);

extern __thread int32_t rp_lib_tls_counter;
extern __thread char rp_lib_tls_name[16];
int32_t rp_lib_tls_bump (int32_t by);
int32_t rp_lib_tls_local_sum (int32_t n);
const char *rp_lib_tls_tag (void);

#endif

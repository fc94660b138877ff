/* Double arithmetic printed through printf's %g, %e and %f: series,
   Newton's method, a numeric integral and a small least-squares fit.  */
#include <math.h>
#include <stdio.h>

#include "rp.h"

static double
newton_sqrt (double x)
{
  double r = x > 1 ? x / 2 : 1;
  for (int i = 0; i < 60; i++)
    r = 0.5 * (r + x / r);
  return r;
}

static double
simpson (double (*f) (double), double a, double b, int n)
{
  double h = (b - a) / n;
  double s = f (a) + f (b);
  for (int i = 1; i < n; i++)
    s += f (a + i * h) * (i % 2 ? 4 : 2);
  return s * h / 3;
}

static double
square (double x)
{
  return x * x;
}

static double
bell (double x)
{
  return exp (-x * x / 2);
}

/* The C library's functions taken as the same kind of pointer as the
   program's own.  */
static double (*const integrands[]) (double) = { square, bell, sin, cos, sqrt };
static const char *const integrand_names[] = { "x^2", "bell", "sin", "cos", "sqrt" };

static int
floats_part (void)
{
  int h = 0;
  double pi = 0;
  for (int k = 0; k < 100000; k++)
    pi += (k % 2 ? -4.0 : 4.0) / (2 * k + 1);
  printf ("leibniz pi %.8g, error %.3e\n", pi, fabs (pi - M_PI));
  for (double x = 0.5; x < 1e6; x *= 7.3)
    printf ("sqrt(%g) = %.12g (%s)\n", x, newton_sqrt (x), fabs (newton_sqrt (x) - sqrt (x)) < 1e-9 ? "ok" : "off");
  for (size_t i = 0; i < sizeof integrands / sizeof integrands[0]; i++)
    {
      double v = simpson (integrands[i], 0, 2, 1000);
      printf ("integral of %-4s over [0,2] = %.10g\n", integrand_names[i], v);
      h = rp_mix (h, (long) (v * 1e6));
    }
  double xs[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
  double ys[] = { 2.1, 3.9, 6.2, 8.1, 9.8, 12.2, 13.9, 16.1 };
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 8;
  for (int i = 0; i < n; i++)
    {
      sx += xs[i];
      sy += ys[i];
      sxx += xs[i] * xs[i];
      sxy += xs[i] * ys[i];
    }
  double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  double icpt = (sy - slope * sx) / n;
  printf ("fit: y = %.6g x + %.6g; mean %g\n", slope, icpt, rp_lib_mean (ys, n));
  printf ("%g %g %g %g %g\n", 1e-300 * 1e-300, 1.0 / 3, 2e20, -0.0, 123456789.0);
  printf ("%f %e %.0f %10.3f|%-10.2e|\n", M_E, 6.02214076e23, 2.5, -1.0 / 7, 299792458.0);
  printf ("pow %.15g, log %.15g, atan2 %.15g, floor %g, fmod %g\n", pow (2, 0.5), log (10), atan2 (1, 1),
          floor (-2.5), fmod (10, 3));
  return rp_mix (h, (long) (slope * 1000));
}

RP_PART (floats_part_record, "floats", floats_part, 8);

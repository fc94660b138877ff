// Splitting a pass among threads. The threads are started by the first
// pass that wants them and then kept, parked, for the passes after it: a
// program that splits one pass usually splits the next (a table read, then
// listed), and starting threads costs the caller system calls that queue
// behind the other threads' page faults, then a stack unmapped at each end.
//
// Waking a parked thread costs its waker a system call and, where the
// threads run in a virtual machine, an interrupt to another processor that
// leaves the machine: a pass that woke a helper for every piece spent a
// good part of its caller's time there. So the state the threads wait on
// is kept in atomics, a thread that waits first spins a bounded short
// while (where there are processors to spare) before it parks, and a waker
// makes the system call only when someone is actually parked.
#include "parallel.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sched.h>
#include <thread>
#include <vector>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
constexpr size_t most_pieces = 8;

// Slots per thread of an ordered pass: one piece being produced, one
// waiting for its turn and one being delivered, so that a thread goes on
// while the piece due is late or being written.
constexpr size_t slots_per_thread = 3;

// How long a waiting thread spins before it parks, in nanoseconds: long
// enough to cover what usually follows soon (the piece due finishing, the
// next pass of a run of passes), short enough that a wait that turns out
// long costs little.
constexpr int64_t caller_spin_ns = 30000;
constexpr int64_t helper_spin_ns = 5000;
constexpr int64_t between_passes_spin_ns = 30000;
}

size_t
xparallel_usable_processors ()
{
  static const size_t count = [] {
    cpu_set_t set;
    if (sched_getaffinity (0, sizeof set, &set) == 0)
      {
        int n = CPU_COUNT (&set);
        if (n > 0)
          return static_cast<size_t> (n);
      }
    unsigned n = std::thread::hardware_concurrency ();
    return n > 0 ? static_cast<size_t> (n) : size_t (1);
  }();
  return count;
}

namespace
{
// The threads set by xparallel_set_thread_limit; 0 for the default.
std::atomic<size_t> thread_limit = 0;

// The default when none was set: the testing aid's count, or one thread
// per usable processor.
size_t
default_threads ()
{
  static const size_t count = [] {
    if (const char *text = getenv ("VELTRA_TEST_THREADS"); text != nullptr && *text != '\0')
      {
        char *end;
        unsigned long n = strtoul (text, &end, 10);
        if (*end == '\0' && n > 0)
          return n > most_pieces ? most_pieces : static_cast<size_t> (n);
      }
    size_t n = xparallel_usable_processors ();
    return n > most_pieces ? most_pieces : n;
  }();
  return count;
}

// Whether a waiting thread may spin: only when every thread of a pass can
// have a processor of its own. With fewer (one processor, or more threads
// asked for than there are), a spinning thread would only keep the one it
// waits for from running.
bool
may_spin ()
{
  size_t threads = thread_limit.load (std::memory_order_relaxed);
  if (threads == 0)
    threads = default_threads ();
  return xparallel_usable_processors () > 1 && threads <= xparallel_usable_processors ();
}

inline void
spin_pause ()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause ();
#elif defined(__aarch64__)
  asm volatile ("yield");
#endif
}

// Set, in steady-clock nanoseconds, when a spinning thread found it had
// been kept from running: the machine has fewer free processors than the
// threads, so for a while no thread spins (it would only take a processor
// from the thread it waits for, or from someone else's work).
std::atomic<int64_t> no_spinning_until = 0;
constexpr int64_t held_up_ns = 20000;
constexpr int64_t no_spinning_ns = 20000000;

int64_t
clock_ns ()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds> (
           std::chrono::steady_clock::now ().time_since_epoch ())
    .count ();
}

// Whether READY came to hold within NS nanoseconds of spinning.
template <typename Ready>
bool
spin_until (Ready &ready, int64_t ns)
{
  if (ns <= 0 || !may_spin ())
    return false;
  int64_t start = clock_ns ();
  if (start < no_spinning_until.load (std::memory_order_relaxed))
    return false;
  for (int64_t last = start;;)
    {
      for (int i = 0; i < 32; i++)
        {
          if (ready ())
            return true;
          spin_pause ();
        }
      int64_t now = clock_ns ();
      if (now - last > held_up_ns)
        {
          no_spinning_until.store (now + no_spinning_ns, std::memory_order_relaxed);
          return ready ();
        }
      if (now - start > ns)
        return ready ();
      last = now;
    }
}

// Where threads park until a state they read in atomics changes. A waiter
// counts itself parked before it looks at the state a last time, and a
// waker reads that count after changing the state, both by read-modify-
// writes of the count: whichever comes second sees what the other did
// before, so either the waiter sees the change or the waker sees the
// waiter, and a waker that sees no one parked makes no system call.
class parking_spot
{
public:
  // Returns once READY holds, spinning up to SPIN_NS first.
  template <typename Ready>
  void
  wait (Ready ready, int64_t spin_ns)
  {
    if (ready () || spin_until (ready, spin_ns))
      return;
    for (;;)
      {
        uint32_t seen = epoch_.load (std::memory_order_acquire);
        parked_.fetch_add (1, std::memory_order_acq_rel);
        if (ready ())
          {
            parked_.fetch_sub (1, std::memory_order_relaxed);
            return;
          }
        sleep (seen);
        parked_.fetch_sub (1, std::memory_order_relaxed);
        if (ready ())
          return;
      }
  }

  // Whether a waiter is parked (or about to be): for a waker that needs
  // more than its own change to decide whether to wake, read after it.
  bool anyone_parked () { return parked_.fetch_add (0, std::memory_order_acq_rel) != 0; }

  // Called after a change that may let a waiter go on: wakes one parked
  // waiter, or up to COUNT, or all, if any is parked.
  void wake_one () { wake (1); }
  void wake_all () { wake (INT_MAX); }
  void
  wake (size_t count)
  {
    if (!anyone_parked ())
      return;
    epoch_.fetch_add (1, std::memory_order_release);
    int n = count > INT_MAX ? INT_MAX : (int) count;
#ifdef __linux__
    syscall (SYS_futex, reinterpret_cast<uint32_t *> (&epoch_), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
#else
    if (n > 1)
      epoch_.notify_all ();
    else
      epoch_.notify_one ();
#endif
  }

private:
  // Sleeps unless the epoch has moved on from SEEN; may return early.
  void
  sleep (uint32_t seen)
  {
#ifdef __linux__
    syscall (SYS_futex, reinterpret_cast<uint32_t *> (&epoch_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    epoch_.wait (seen, std::memory_order_acquire);
#endif
  }

  static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t));
  std::atomic<uint32_t> epoch_ = 0;
  std::atomic<uint32_t> parked_ = 0;
};

// The kept helper threads. One pass at a time has them; a pass started
// while another holds them (from inside one of its pieces, or on another
// thread) runs on its caller alone, or on the second set when it may. The
// state is never destroyed: parked helpers still wait on it when the
// process exits.
struct helper_pool
{
  // Whether a pass has the helpers; only that pass touches the fields
  // after it until it gives them back.
  alignas (64) std::atomic<bool> taken = false;
  // The seats of the job posted (in the high half: helpers that may still
  // join it) and the helpers inside it (in the low half), one word so that
  // a helper takes a seat and enters at once, and the pass closing sees
  // either the helper inside or its seat gone.
  alignas (64) std::atomic<uint64_t> seats_inside = 0;
  const std::function<void ()> *job = nullptr;
  // Helpers wait for a job with seats left, the pass's caller for the last
  // helper to leave its job.
  parking_spot job_posted;
  parking_spot job_left;
  size_t started = 0;
  bool start_failed = false;
};

constexpr uint64_t one_seat = uint64_t (1) << 32;
constexpr uint64_t inside_mask = one_seat - 1;

// How many helpers the caller of a pass wakes, and each helper woken wakes
// after it while seats are left.
constexpr size_t wakes_passed_on = 2;

// Set while an xparallel_second_set lives on the thread.
thread_local bool on_second_set = false;

helper_pool &
the_pool ()
{
  static helper_pool *pool = new helper_pool;
  return *pool;
}

// The second set, for the passes that may run beside one that holds the
// first (see xparallel_pieces_beside); started only when such a pass first
// finds the first set taken.
helper_pool &
the_pool_beside ()
{
  static helper_pool *pool = new helper_pool;
  return *pool;
}

void
run_helper (helper_pool *pool)
{
  for (;;)
    {
      // Passes often follow one another closely: a helper that has just
      // left one spins a moment for the next before it parks.
      pool->job_posted.wait ([pool] { return pool->seats_inside.load (std::memory_order_acquire) >= one_seat; },
                             between_passes_spin_ns);
      uint64_t word = pool->seats_inside.load (std::memory_order_acquire);
      if (word < one_seat
          || !pool->seats_inside.compare_exchange_weak (word, word - one_seat + 1, std::memory_order_acquire,
                                                        std::memory_order_relaxed))
        continue;
      // The caller woke only the first helpers: each passes the wake on
      // while seats are left, so that waking the set costs no one thread
      // more than a few system calls.
      if (pool->seats_inside.load (std::memory_order_relaxed) >= one_seat)
        pool->job_posted.wake (wakes_passed_on);
      const std::function<void ()> *job = pool->job;
      (*job) ();
      if (pool->seats_inside.fetch_sub (1, std::memory_order_release) == 1)
        pool->job_left.wake_one ();
    }
}

// JOB run by up to HELPERS kept threads while the caller goes on: joined
// by those that are free, at any time until the pass closes it. Helpers
// that a pass lacks are started as it posts its job. With MAY_GO_BESIDE a
// pass that finds the first set taken takes the second one when it is free.
class pool_pass
{
public:
  pool_pass (size_t helpers, const std::function<void ()> &job, bool may_go_beside = false)
  {
    if (helpers == 0)
      return;
    helper_pool *pool = on_second_set ? &the_pool_beside () : &the_pool ();
    if (!take (pool) && (on_second_set || !may_go_beside || !take (pool = &the_pool_beside ())))
      return;
    size_t to_start = 0;
    if (pool->started < helpers && !pool->start_failed)
      {
        to_start = helpers - pool->started;
        pool->started = helpers;
      }
    pool->job = &job;
    // No helper is inside a job: the last pass waited for them to leave.
    pool->seats_inside.store (helpers * one_seat, std::memory_order_release);
    // A few, who wake the others: waking each helper costs its waker an
    // interrupt to another processor, and on a virtual machine the
    // caller's share of that for the whole set was a good part of a short
    // pass. Woken in a chain one by one, the last would come too late for
    // a short pass: they fan out instead.
    pool->job_posted.wake (helpers < wakes_passed_on ? helpers : wakes_passed_on);
    // Started after the job is posted, so that the first ones are at work
    // while the later ones are being made.
    for (size_t n = 0; n < to_start; n++)
      try
        {
          std::thread (run_helper, pool).detach ();
        }
      catch (...)
        {
          pool->started -= to_start - n;
          pool->start_failed = true;
          break;
        }
  }

  pool_pass (const pool_pass &) = delete;
  pool_pass &operator= (const pool_pass &) = delete;
  ~pool_pass () { close (); }

  // No helper joins the job any more once this returns, and those that had
  // joined have left it.
  void
  close ()
  {
    if (pool_ == nullptr)
      return;
    helper_pool *pool = pool_;
    pool_ = nullptr;
    if ((pool->seats_inside.fetch_and (inside_mask, std::memory_order_acquire) & inside_mask) != 0)
      pool->job_left.wait ([pool] { return pool->seats_inside.load (std::memory_order_acquire) == 0; },
                           caller_spin_ns);
    pool->taken.store (false, std::memory_order_release);
  }

private:
  // Whether POOL was free and is now this pass's.
  bool
  take (helper_pool *pool)
  {
    if (pool->taken.load (std::memory_order_relaxed) || pool->taken.exchange (true, std::memory_order_acquire))
      return false;
    pool_ = pool;
    return true;
  }

  helper_pool *pool_ = nullptr;
};

// The pieces and threads of an ordered pass over COUNT items.
struct ordered_plan
{
  size_t piece_size;
  size_t pieces;
  size_t threads;
  size_t slots;

  ordered_plan (size_t count, size_t size)
  {
    piece_size = size == 0 ? 1 : size;
    pieces = count / piece_size + (count % piece_size != 0);
    threads = xparallel_thread_count ();
    if (threads > pieces)
      threads = pieces;
    if (threads == 0)
      threads = 1;
    slots = threads * slots_per_thread;
    if (slots > pieces)
      slots = pieces;
    if (slots == 0)
      slots = 1;
  }
};
}  // namespace

void
xparallel_owed_work::wait_for_taker ()
{
  // The work is a few thousand records or a piece of text; the thread
  // doing it may have lost its processor, so the wait gives up its own
  // after a while.
  for (unsigned spins = 0; state_.load (std::memory_order_acquire) == taken; spins++)
    if (spins < 1000)
      spin_pause ();
    else
      std::this_thread::yield ();
}

void
xparallel_set_thread_limit (size_t limit)
{
  thread_limit.store (limit > most_pieces ? most_pieces : limit, std::memory_order_relaxed);
}

size_t
xparallel_thread_count ()
{
  size_t limit = thread_limit.load (std::memory_order_relaxed);
  return limit != 0 ? limit : default_threads ();
}

size_t
xparallel_piece_count (size_t count, size_t min_piece)
{
  if (min_piece == 0)
    min_piece = 1;
  size_t pieces = xparallel_thread_count ();
  size_t by_size = count / min_piece;
  if (pieces > by_size)
    pieces = by_size;
  return pieces == 0 ? 1 : pieces;
}

namespace
{
void
run_pieces (size_t count, size_t min_piece, const std::function<void (size_t, size_t, size_t)> &body,
            bool may_go_beside)
{
  size_t pieces = xparallel_piece_count (count, min_piece);
  auto begin_of = [&] (size_t piece) { return count / pieces * piece + (count % pieces) * piece / pieces; };
  if (pieces == 1)
    {
      body (0, 0, count);
      return;
    }
  // Each piece goes to whichever thread asks first, the caller included:
  // a helper late to start or held up by the system leaves its share to
  // the others rather than keeping the caller waiting.
  std::atomic<size_t> next_piece = 0;
  const std::function<void ()> take_pieces = [&] {
    for (size_t piece; (piece = next_piece.fetch_add (1, std::memory_order_relaxed)) < pieces;)
      body (piece, begin_of (piece), begin_of (piece + 1));
  };
  pool_pass pass (pieces - 1, take_pieces, may_go_beside);
  take_pieces ();
  pass.close ();
}
}  // namespace

void
xparallel_pieces (size_t count, size_t min_piece, const std::function<void (size_t, size_t, size_t)> &body)
{
  run_pieces (count, min_piece, body, false);
}

void
xparallel_pieces_beside (size_t count, size_t min_piece, const std::function<void (size_t, size_t, size_t)> &body)
{
  run_pieces (count, min_piece, body, true);
}

xparallel_second_set::xparallel_second_set () : was_ (on_second_set)
{
  on_second_set = true;
}

xparallel_second_set::~xparallel_second_set ()
{
  on_second_set = was_;
}

size_t
xparallel_ordered_slot_count (size_t count, size_t piece_size)
{
  return ordered_plan (count, piece_size).slots;
}

size_t
xparallel_ordered_pieces (size_t count, size_t piece_size, const std::function<bool (size_t, size_t, size_t)> &produce,
                          const std::function<void (size_t, size_t, size_t)> &deliver)
{
  const ordered_plan plan (count, piece_size);
  auto begin_of = [&] (size_t piece) { return piece * plan.piece_size; };
  auto end_of = [&] (size_t piece) {
    return count - begin_of (piece) > plan.piece_size ? begin_of (piece) + plan.piece_size : count;
  };

  // Pieces start in order and are delivered in order, so those holding a
  // slot are always the run from the next to deliver up to the next to
  // start, at most a slot's worth: piece P may start once piece P - slots
  // is delivered. It takes the lowest slot free then, so that a pass that
  // needs few slots at a time keeps reusing the same few buffers (warm,
  // and no more of them filled than it needs).
  enum piece_state : unsigned char
  {
    unfinished,
    produced,
    failed
  };
  std::vector<std::atomic<unsigned char>> states (plan.pieces);
  std::vector<unsigned char> slot_of (plan.pieces);
  static_assert (most_pieces * slots_per_thread <= 64);
  std::atomic<uint64_t> free_slots = plan.slots == 64 ? ~uint64_t (0) : (uint64_t (1) << plan.slots) - 1;
  // Taken by the threads that start pieces, the caller's own, and the
  // first piece that failed (no piece from there on is started); each on a
  // line of its own.
  struct alignas (64) counter
  {
    std::atomic<size_t> value;
  };
  counter next_start {0};
  counter next_delivery {0};
  counter stop_at {plan.pieces};
  // Helpers wait for a piece they may start, the caller for the piece due.
  parking_spot room_made;
  parking_spot piece_due;

  // Takes the next piece to start into PIECE; false when none may start.
  auto claim = [&] (size_t &piece) {
    size_t next = next_start.value.load (std::memory_order_relaxed);
    for (;;)
      {
        if (next >= stop_at.value.load (std::memory_order_relaxed)
            || next >= next_delivery.value.load (std::memory_order_acquire) + plan.slots)
          return false;
        if (next_start.value.compare_exchange_weak (next, next + 1, std::memory_order_relaxed))
          {
            piece = next;
            return true;
          }
      }
  };
  auto produce_piece = [&] (size_t piece) {
    // A piece may start only while fewer than a slot's worth are started
    // and not delivered, so a slot is free (the caller frees it before it
    // counts the delivery).
    uint64_t free = free_slots.load (std::memory_order_relaxed);
    unsigned slot = 0;
    while (free != 0)
      {
        slot = (unsigned) __builtin_ctzll (free);
        if (free_slots.compare_exchange_weak (free, free & ~(uint64_t (1) << slot), std::memory_order_acquire,
                                              std::memory_order_relaxed))
          break;
      }
    slot_of[piece] = (unsigned char) slot;
    bool ok = produce (slot, begin_of (piece), end_of (piece));
    if (!ok)
      {
        size_t stop = stop_at.value.load (std::memory_order_relaxed);
        while (piece < stop && !stop_at.value.compare_exchange_weak (stop, piece, std::memory_order_relaxed))
          ;
      }
    states[piece].store (ok ? produced : failed, std::memory_order_release);
    return ok;
  };
  auto help = [&] {
    for (;;)
      {
        size_t piece;
        bool claimed = false;
        room_made.wait (
          [&] {
            if (claim (piece))
              return claimed = true;
            return next_start.value.load (std::memory_order_relaxed) >= stop_at.value.load (std::memory_order_relaxed);
          },
          helper_spin_ns);
        if (!claimed)
          return;
        // Pass the wake on while there is room for more.
        if (next_start.value.load (std::memory_order_relaxed)
            < next_delivery.value.load (std::memory_order_relaxed) + plan.slots)
          room_made.wake_one ();
        if (!produce_piece (piece))
          room_made.wake_all ();
        // The caller parks only for the piece due, which it does not pass
        // while it waits: once it is seen parked, what it delivered is
        // seen too.
        if (piece_due.anyone_parked () && piece == next_delivery.value.load (std::memory_order_acquire))
          piece_due.wake_one ();
      }
  };

  const std::function<void ()> help_job = help;
  pool_pass pass (plan.threads - 1, help_job);

  // The caller delivers the piece due as soon as it is there and produces
  // pieces itself while it is not.
  size_t delivered = 0;
  while (delivered < stop_at.value.load (std::memory_order_acquire))
    {
      unsigned char state = states[delivered].load (std::memory_order_acquire);
      if (state == produced)
        {
          size_t slot = slot_of[delivered];
          deliver (slot, begin_of (delivered), end_of (delivered));
          free_slots.fetch_or (uint64_t (1) << slot, std::memory_order_release);
          delivered++;
          next_delivery.value.store (delivered, std::memory_order_release);
          // At once: waiting until more slots are free to wake a helper
          // for several left the caller producing pieces itself.
          room_made.wake_one ();
          continue;
        }
      // A piece fails after it has lowered the stop to itself.
      if (state == failed)
        break;
      size_t piece;
      if (claim (piece))
        {
          if (!produce_piece (piece))
            room_made.wake_all ();
          continue;
        }
      piece_due.wait ([&] { return states[delivered].load (std::memory_order_acquire) != unfinished; },
                      caller_spin_ns);
    }
  // Every piece is started or given up: the helpers still waiting for one
  // are done.
  room_made.wake_all ();
  pass.close ();
  return delivered == 0 ? 0 : end_of (delivered - 1);
}

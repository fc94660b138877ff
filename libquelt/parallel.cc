// Splitting a pass among threads. The threads are started by the first
// pass that wants them and then kept, parked, for the passes after it: a
// program that splits one pass usually splits the next (a table read, then
// listed), and starting threads costs the caller system calls that queue
// behind the other threads' page faults, then a stack unmapped at each end.
#include "parallel.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
constexpr size_t most_pieces = 8;

// Slots per thread of an ordered pass: one piece being produced, one
// waiting for its turn and one being delivered, so that a thread goes on
// while the piece due is late or being written.
constexpr size_t slots_per_thread = 3;

// The processors this process may run on, counted once.
size_t
usable_processors ()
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
    size_t n = usable_processors ();
    return n > most_pieces ? most_pieces : n;
  }();
  return count;
}

// The kept helper threads. One pass at a time has them; a pass started
// while another holds them (from inside one of its pieces, or on another
// thread) runs on its caller alone, or on the second set when it may. The
// state is never destroyed: parked helpers still wait on it when the
// process exits.
struct helper_pool
{
  std::mutex lock;
  // Helpers wait for a job with seats left, the caller for the last helper
  // to leave its job.
  std::condition_variable job_posted;
  std::condition_variable job_left;
  const std::function<void ()> *job = nullptr;
  size_t seats = 0;
  size_t inside = 0;
  size_t started = 0;
  bool taken = false;
  bool start_failed = false;
};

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
  std::unique_lock<std::mutex> hold (pool->lock);
  for (;;)
    {
      pool->job_posted.wait (hold, [pool] { return pool->job != nullptr && pool->seats > 0; });
      const std::function<void ()> *job = pool->job;
      pool->seats--;
      pool->inside++;
      hold.unlock ();
      (*job) ();
      hold.lock ();
      if (--pool->inside == 0)
        pool->job_left.notify_all ();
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
    {
      std::lock_guard<std::mutex> hold (pool->lock);
      pool->job = &job;
      pool->seats = helpers;
      if (pool->started < helpers && !pool->start_failed)
        {
          to_start = helpers - pool->started;
          pool->started = helpers;
        }
      pool->job_posted.notify_all ();
    }
    // Started after the job is posted, so that the first ones are at work
    // while the later ones are being made.
    for (size_t n = 0; n < to_start; n++)
      try
        {
          std::thread (run_helper, pool).detach ();
        }
      catch (...)
        {
          std::lock_guard<std::mutex> hold (pool->lock);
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
    std::unique_lock<std::mutex> hold (pool->lock);
    pool->job = nullptr;
    pool->seats = 0;
    pool->job_left.wait (hold, [pool] { return pool->inside == 0; });
    pool->taken = false;
  }

private:
  // Whether POOL was free and is now this pass's.
  bool
  take (helper_pool *pool)
  {
    std::lock_guard<std::mutex> hold (pool->lock);
    if (pool->taken)
      return false;
    pool->taken = true;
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

  enum class piece_state : unsigned char
  {
    waiting,
    running,
    produced,
    failed
  };
  std::mutex lock;
  // Helpers wait for a slot, the caller for the piece due next: each is
  // woken only by what it waits for.
  std::condition_variable slot_freed;
  std::condition_variable piece_due;
  std::vector<piece_state> states (plan.pieces, piece_state::waiting);
  std::vector<size_t> slot_of (plan.pieces);
  std::vector<size_t> free_slots;
  for (size_t slot = plan.slots; slot-- > 0;)
    free_slots.push_back (slot);
  size_t next_start = 0;
  size_t next_delivery = 0;
  // No piece from here on is started: the end, or the first that failed.
  size_t stop_at = plan.pieces;

  auto can_start = [&] { return next_start < stop_at && !free_slots.empty (); };
  // Starts the next piece and produces it, the lock held on entry and exit.
  auto produce_next = [&] (std::unique_lock<std::mutex> &hold) {
    size_t piece = next_start++;
    size_t slot = free_slots.back ();
    free_slots.pop_back ();
    slot_of[piece] = slot;
    states[piece] = piece_state::running;
    hold.unlock ();
    bool produced = produce (slot, begin_of (piece), end_of (piece));
    hold.lock ();
    states[piece] = produced ? piece_state::produced : piece_state::failed;
    if (!produced && piece < stop_at)
      {
        stop_at = piece;
        slot_freed.notify_all ();
      }
    if (piece == next_delivery)
      piece_due.notify_one ();
  };
  auto help = [&] {
    std::unique_lock<std::mutex> hold (lock);
    for (;;)
      {
        slot_freed.wait (hold, [&] { return next_start >= stop_at || !free_slots.empty (); });
        if (next_start >= stop_at)
          return;
        produce_next (hold);
      }
  };

  const std::function<void ()> help_job = help;
  pool_pass pass (plan.threads - 1, help_job);

  // The caller delivers the piece due as soon as it is there and produces
  // pieces itself while it is not.
  {
    std::unique_lock<std::mutex> hold (lock);
    while (next_delivery < stop_at)
      if (states[next_delivery] == piece_state::produced)
        {
          size_t piece = next_delivery;
          hold.unlock ();
          deliver (slot_of[piece], begin_of (piece), end_of (piece));
          hold.lock ();
          free_slots.push_back (slot_of[piece]);
          next_delivery++;
          slot_freed.notify_one ();
        }
      else if (can_start ())
        produce_next (hold);
      else
        piece_due.wait (hold);
    // Every piece is started or given up: the helpers still waiting for a
    // slot are done.
    slot_freed.notify_all ();
  }
  pass.close ();
  return next_delivery == 0 ? 0 : end_of (next_delivery - 1);
}

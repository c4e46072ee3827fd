#include "plugin/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logger/logger.h"
#include "utils/fiber.h"

namespace kyt::plugin {

namespace {

// How long the starter waits before it tries again after a thread could not start.
constexpr std::chrono::milliseconds kRetryStart{100};
// The starter's longest single wait; it waits again unless there is work.
constexpr std::chrono::seconds kStarterWait{1};

// A connect is mostly the CPU work of an SSH key exchange, which nobody waits on as closely as on
// a call: while it runs, its thread leaves the CPU to the call queues' threads and to the calls
// (the weight of 10 steps of nice, and no preempting them when it wakes).
constexpr int kConnectNice = 10;
// Cleared once the nice value could not be restored (no right to raise it again): from then on
// connects keep only the batch policy, which a thread may always leave.
std::atomic<bool> g_niceConnects{true};

struct Priority {
  int nice = 0;
  bool niced = false;
  bool batched = false;
};

Priority LowerForConnect() {
  Priority p;
  if (g_niceConnects) {
    errno = 0;
    int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0 && now < 19) {
      p.nice = now;
      p.niced = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()),
                              std::min(now + kConnectNice, 19)) == 0;
    }
  }
  int policy = 0;
  sched_param param{};
  if (::pthread_getschedparam(::pthread_self(), &policy, &param) == 0 && policy == SCHED_OTHER) {
    p.batched = ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param) == 0;
  }
  return p;
}

// False when the thread keeps a lower priority: it must then not run calls.
bool Restore(const Priority& p) {
  if (p.batched) {
    sched_param param{};
    (void)::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
  }
  if (!p.niced) return true;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), p.nice) == 0) return true;
  g_niceConnects = false;
  return false;
}

// Whether this thread runs a connect's task.
thread_local bool t_connect = false;
// This thread's connect's lowered priority, until it is undone.
thread_local std::optional<Priority> t_lowered;
// Set when it could not be undone.
thread_local bool t_keptLow = false;

}  // namespace

// Shared with the threads, so that a thread still running its task after the pool went away
// touches nothing freed.
struct WorkerPool::State {
  using Task = std::function<void()>;
  // A task as it waits, and the lane it came in, if any.
  struct Queued {
    Task task;
    // While it waits in its lane. Declared after the task, so that it ends first: the task may
    // own the token.
    CancelToken::Registration givenUp;
    std::optional<uint64_t> lane;
  };
  struct Address {
    std::deque<Task> waiting;
    size_t running = 0;
    bool inTurn = false;  // listed in `turns`
  };
  struct Lane {
    std::map<uint64_t, Queued> waiting;  // by arrival
    size_t admitted = 0;                 // its calls in `calls` or running
  };

  // A worker thread as the others see it, while it lives.
  struct Worker {
    std::condition_variable wake;
    bool ready = false;    // a fiber of its was woken
    bool holding = false;  // while idle: it keeps fibers that wait
    bool keeping = false;  // counted in `keeping`
  };

  std::mutex mu;
  std::vector<Worker*> idleWorkers;  // the last to go idle at the back
  size_t idleHolding = 0;            // of those, the ones keeping fibers
  size_t keeping = 0;                // threads keeping fibers or starting a call, idle or not
  std::condition_variable startWanted;
  std::condition_variable ended;
  std::deque<Queued> calls;
  std::unordered_map<std::string, Address> addresses;
  std::deque<std::string> turns;  // addresses with a connect that may start, in turn
  size_t startableConnects = 0;   // of those connects, as many as their addresses may start
  size_t connectsRunning = 0;
  std::unordered_map<uint64_t, Lane> lanes;
  uint64_t arrivals = 0;
  // Given up while they waited in their lanes, for the starter to destroy: they were taken out
  // on the thread that cancelled them, under the token's lock.
  std::vector<Queued> givenUp;
  size_t threads = 0;  // started, running or on their way
  size_t idle = 0;
  size_t starting = 0;  // started and not yet up
  bool starterUp = false;
  Options o;
  bool stopped = false;

  // Connects that could start now.
  size_t RunnableConnects() const {
    return connectsRunning < o.connectThreads
               ? std::min(o.connectThreads - connectsRunning, startableConnects)
               : 0;
  }
  // What a free thread could take now.
  size_t Runnable() const { return calls.size() + RunnableConnects(); }
  // A thread takes calls while it keeps fibers, or while fewer threads than the bound keep any
  // (past the bound, those that kept fibers may have let them all go); it takes connects only
  // while it keeps none, since a connect blocks the thread and so the fibers parked on it.
  bool TakesCalls(bool holding) const { return holding || keeping < o.threads; }
  size_t RunnableFor(bool holding) const {
    return (TakesCalls(holding) ? calls.size() : 0) + (holding ? 0 : RunnableConnects());
  }
  bool NeedsThread() const {
    if (stopped) return false;
    if (threads < o.threads && Runnable() > idle + starting) return true;
    // Threads whose fibers all wait do not count against the bound for connects, which they
    // cannot take: up to the connects' share more may start.
    return RunnableConnects() > idle - idleHolding + starting &&
           threads - idleHolding < o.threads && threads < o.threads + o.connectThreads;
  }
  // Under the lock: wakes the idle worker that went idle last and could take a call (or a
  // connect); false when there is none.
  bool WakeIdle(bool connect) {
    for (auto it = idleWorkers.rbegin(); it != idleWorkers.rend(); ++it) {
      Worker& w = **it;
      if (connect ? w.holding : !TakesCalls(w.holding)) continue;
      w.wake.notify_one();
      return true;
    }
    return false;
  }
  size_t Startable(const Address& a) const {
    return a.running < o.connectsPerAddress
               ? std::min(a.waiting.size(), o.connectsPerAddress - a.running)
               : 0;
  }
  // Applies `change` to the address and keeps the count of startable connects and the turns.
  template <class F>
  void Change(const std::string& key, Address& a, F&& change) {
    startableConnects -= Startable(a);
    change();
    startableConnects += Startable(a);
    if (!a.inTurn && Startable(a) > 0) {
      a.inTurn = true;
      turns.push_back(key);
    }
  }
  // Under the lock: the next task that may run, false when none. A connect's address goes to
  // `address`, which a call leaves empty.
  bool Take(Queued& next, std::optional<std::string>& address, bool holding) {
    if (!calls.empty() && TakesCalls(holding)) {
      next = std::move(calls.front());
      calls.pop_front();
      return true;
    }
    if (holding || connectsRunning >= o.connectThreads) return false;
    while (!turns.empty()) {
      std::string key = std::move(turns.front());
      turns.pop_front();
      auto it = addresses.find(key);
      if (it == addresses.end()) continue;
      Address& a = it->second;
      a.inTurn = false;
      if (Startable(a) == 0) continue;
      // Back in the turns at the end when it may start more.
      Change(key, a, [&] {
        next.task = std::move(a.waiting.front());
        a.waiting.pop_front();
        ++a.running;
      });
      ++connectsRunning;
      address = std::move(key);
      return true;
    }
    return false;
  }
  void ConnectEnded(const std::string& key) {
    --connectsRunning;
    auto it = addresses.find(key);
    if (it == addresses.end()) return;
    Change(key, it->second, [&] { --it->second.running; });
    if (it->second.running == 0 && it->second.waiting.empty() && !it->second.inTurn) {
      addresses.erase(it);
    }
  }
  // A call of the lane ended: the next one waiting takes its place.
  // True when it put the lane's next call with the calls.
  bool LaneCallEnded(uint64_t key) {
    auto it = lanes.find(key);
    if (it == lanes.end()) return false;  // dropped meanwhile
    Lane& l = it->second;
    if (!l.waiting.empty()) {
      auto first = l.waiting.begin();
      calls.push_back(std::move(first->second));
      l.waiting.erase(first);
      return true;
    }
    if (--l.admitted == 0) lanes.erase(it);
    return false;
  }
  // The lane's call that arrived as `arrival`, while it waits there.
  Queued* Waiting(uint64_t key, uint64_t arrival) {
    auto it = lanes.find(key);
    if (it == lanes.end()) return nullptr;
    auto found = it->second.waiting.find(arrival);
    return found == it->second.waiting.end() ? nullptr : &found->second;
  }
  // Under the lock: moves every waiting task into `out`.
  void DropWaiting(std::vector<Queued>& out) {
    for (auto& t : calls) out.push_back(std::move(t));
    calls.clear();
    for (auto it = addresses.begin(); it != addresses.end();) {
      for (auto& t : it->second.waiting) out.push_back({std::move(t), {}, std::nullopt});
      it->second.waiting.clear();
      it->second.inTurn = false;
      it = it->second.running == 0 ? addresses.erase(it) : std::next(it);
    }
    turns.clear();
    startableConnects = 0;
    // A lane's running calls end without it.
    for (auto& [key, lane] : lanes) {
      for (auto& [arrival, t] : lane.waiting) out.push_back(std::move(t));
    }
    lanes.clear();
    for (auto& t : givenUp) out.push_back(std::move(t));
    givenUp.clear();
  }
};

void WorkerPool::StartThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>()) {
  state_->o = std::move(options);
  auto& o = state_->o;
  o.threads = std::max<size_t>(o.threads, 1);
  o.connectThreads = std::clamp<size_t>(o.connectThreads, 1, o.threads);
  o.connectsPerAddress = std::clamp<size_t>(o.connectsPerAddress, 1, o.connectThreads);
  o.callsPerLane = std::clamp<size_t>(o.callsPerLane, 1, o.threads);
}

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idleEnd,
                       std::function<void()> whenIdle, Clock& clock, Starter start)
    : WorkerPool(Options{maxThreads, kDefaultConnectThreads, kDefaultConnectsPerAddress,
                         kDefaultCallsPerLane, idleEnd, std::move(whenIdle), &clock,
                         std::move(start)}) {}

WorkerPool::~WorkerPool() { Stop(std::chrono::milliseconds(0)); }

Status WorkerPool::Prepare(size_t workers) {
  std::shared_ptr<State> s = state_;
  std::unique_lock lock(s->mu);
  KYT_RETURN_IF_ERROR(PrepareLocked());
  for (size_t i = 0; i < workers && s->threads < s->o.threads; ++i) {
    if (!StartWorker(s, lock)) break;
  }
  return {};
}

Status WorkerPool::StartWorker(const std::shared_ptr<State>& s,
                               std::unique_lock<std::mutex>& lock) {
  // Counted before the lock goes, so that the next look sees the thread on its way.
  ++s->threads;
  ++s->starting;
  lock.unlock();
  try {
    s->o.start([s] { Work(s); });
    lock.lock();
    return {};
  } catch (const std::system_error& e) {
    lock.lock();
    --s->threads;
    --s->starting;
    return Fail(e.what());
  }
}

Status WorkerPool::PrepareLocked() {
  if (state_->stopped) return Fail(kStoppedText);
  if (state_->starterUp) return {};
  try {
    std::thread([s = state_] { StartWorkers(s); }).detach();
  } catch (const std::system_error& e) {
    return Fail(Errorf("cannot start a worker thread: {}", e.what()));
  }
  state_->starterUp = true;
  return {};
}

Status WorkerPool::Submit(std::function<void()> task) { return Queue(nullptr, std::move(task)); }

Status WorkerPool::SubmitConnect(const std::string& address, std::function<void()> task) {
  return Queue(&address, std::move(task));
}

Status WorkerPool::Queue(const std::string* address, std::function<void()> task) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  KYT_RETURN_IF_ERROR(PrepareLocked());
  if (address) {
    State::Address& a = s.addresses[*address];
    s.Change(*address, a, [&] { a.waiting.push_back(std::move(task)); });
  } else {
    s.calls.push_back({std::move(task), {}, std::nullopt});
  }
  WakeFor(s, lock, address != nullptr);
  return {};
}

void WorkerPool::WakeFor(State& s, std::unique_lock<std::mutex>& lock, bool connect) {
  // Notified under the lock: an idle worker may end as soon as the lock is let go.
  (void)s.WakeIdle(connect);
  bool start = s.NeedsThread();
  lock.unlock();
  if (start) s.startWanted.notify_one();
}

Status WorkerPool::SubmitInLane(uint64_t lane, std::function<void()> task, CancelToken* token) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  KYT_RETURN_IF_ERROR(PrepareLocked());
  State::Lane& l = s.lanes[lane];
  if (l.admitted < s.o.callsPerLane) {
    ++l.admitted;
    s.calls.push_back({std::move(task), {}, lane});
    WakeFor(s, lock, false);
    return {};
  }
  uint64_t arrival = s.arrivals++;
  l.waiting.emplace(arrival, State::Queued{std::move(task), {}, lane});
  if (!token) return {};
  // Registered outside the lock: a token cancelled already calls back at once, and the callback
  // takes the lock (under the token's, which nothing takes under the pool's).
  lock.unlock();
  CancelToken::Registration given = token->OnCancel(
      [weak = std::weak_ptr<State>(state_), lane, arrival] { GiveUp(weak, lane, arrival); });
  lock.lock();
  if (State::Queued* waiting = s.Waiting(lane, arrival)) {
    waiting->givenUp = std::move(given);
    return {};
  }
  // It left the lane meanwhile (its turn came, or it was given up or dropped); the registration
  // ends outside the lock.
  lock.unlock();
  given = CancelToken::Registration();
  return {};
}

void WorkerPool::GiveUp(const std::weak_ptr<State>& state, uint64_t lane, uint64_t arrival) {
  std::shared_ptr<State> s = state.lock();
  if (!s) return;
  {
    std::lock_guard lock(s->mu);
    auto it = s->lanes.find(lane);
    if (it == s->lanes.end()) return;
    auto found = it->second.waiting.find(arrival);
    if (found == it->second.waiting.end()) return;
    // Not destroyed here: its registration's end would wait for this very callback.
    s->givenUp.push_back(std::move(found->second));
    it->second.waiting.erase(found);
  }
  s->startWanted.notify_one();
}

void WorkerPool::StartWorkers(std::shared_ptr<State> s) {
  pthread_setname_np(pthread_self(), "provider-start");
  std::unique_lock lock(s->mu);
  while (!s->stopped) {
    if (!s->givenUp.empty()) {
      // What they hold goes outside the lock.
      std::vector<State::Queued> gone = std::move(s->givenUp);
      s->givenUp.clear();
      lock.unlock();
      gone.clear();
      lock.lock();
      continue;
    }
    if (!s->NeedsThread()) {
      s->startWanted.wait_for(lock, kStarterWait);
      continue;
    }
    Status started = StartWorker(s, lock);
    if (started) continue;
    std::vector<State::Queued> dropped;
    // The running threads take the tasks in turn; without any, nobody would.
    if (s->threads == 0) {
      s->DropWaiting(dropped);
      logger::Error().Str("error", started.error().Message()).Msg("cannot start a worker thread");
    }
    // What the dropped tasks hold goes outside the lock: they may answer their calls.
    lock.unlock();
    dropped.clear();
    lock.lock();
    s->startWanted.wait_for(lock, kRetryStart, [&] { return s->stopped; });
  }
  s->starterUp = false;
}

void WorkerPool::Work(std::shared_ptr<State> s) {
  pthread_setname_np(pthread_self(), "provider-work");
  Clock& clock = *s->o.clock;
  State::Worker w;
  // Called under the fibers' lock, which is never taken under the pool's.
  FiberThread fibers(clock, [&s, &w] {
    std::lock_guard lock(s->mu);
    w.ready = true;
    w.wake.notify_one();
  });
  std::unique_lock lock(s->mu);
  --s->starting;
  for (;;) {
    std::optional<Clock::TimePoint> deadline = fibers.NextDeadline();
    if (w.ready || (deadline && *deadline <= clock.Now())) {
      w.ready = false;
      lock.unlock();
      fibers.Resume();
      lock.lock();
      continue;
    }
    const bool holding = fibers.Live() > 0;
    if (holding != w.keeping) {
      w.keeping = holding;
      holding ? ++s->keeping : --s->keeping;
    }
    if (s->stopped && !holding) break;
    State::Queued next;
    std::optional<std::string> address;
    if (!s->stopped && s->Take(next, address, holding)) {
      if (!address && !w.keeping) {
        // Counted from now on, so that threads past the bound taking calls at once stay within it.
        w.keeping = true;
        ++s->keeping;
      }
      lock.unlock();
      next.givenUp = CancelToken::Registration();  // its turn came
      if (address) {
        // A connect blocks its thread, which keeps no fibers.
        t_connect = true;
        next.task();
        next.task = nullptr;  // what it holds goes before the lock is taken again
        t_connect = false;
        EndLowPriority();
      } else {
        RunCall(s, fibers, std::move(next.task), next.lane);
      }
      lock.lock();
      if (address) s->ConnectEnded(*address);
      if (t_keptLow) {
        // A thread of its own takes whatever waits.
        --s->threads;
        if (s->NeedsThread()) s->startWanted.notify_one();
        s->ended.notify_all();
        return;
      }
      continue;
    }
    ++s->idle;
    w.holding = holding;
    if (holding) ++s->idleHolding;
    s->idleWorkers.push_back(&w);
    // Its fibers wait: a connect may need a thread now.
    if (holding && s->NeedsThread()) s->startWanted.notify_one();
    // Once stopped, a thread keeping fibers goes on resuming them, and takes nothing new.
    auto woken = [&] { return w.ready || (s->stopped ? !holding : s->RunnableFor(holding) > 0); };
    // A thread keeping fibers does not end for want of work; it wakes for their deadlines.
    bool worked = deadline ? clock.WaitUntil(lock, w.wake, *deadline, woken)
                           : clock.WaitFor(lock, w.wake, s->o.idleEnd, woken);
    std::erase(s->idleWorkers, &w);
    if (holding) --s->idleHolding;
    --s->idle;
    if (worked || holding || s->stopped) continue;
    if (s->threads == 1 && s->o.whenIdle) {
      --s->threads;
      lock.unlock();
      s->o.whenIdle();
      lock.lock();
      s->ended.notify_all();
      return;
    }
    break;
  }
  --s->threads;
  s->ended.notify_all();
}

void WorkerPool::RunCall(const std::shared_ptr<State>& s, FiberThread& fibers,
                         std::function<void()> task, std::optional<uint64_t> lane) {
  std::function<void()> call = [s, task = std::move(task), lane]() mutable {
    task();
    task = nullptr;  // what it holds goes before the lock is taken
    if (!lane) return;
    std::lock_guard lock(s->mu);
    // The lane's next call, if any, goes to whoever is free; this thread may have fibers to resume.
    if (s->LaneCallEnded(*lane)) (void)s->WakeIdle(false);
  };
  if (fibers.Start(call)) return;
  // No stack to be had: the call runs on the thread's own, and its waits block the thread.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    logger::Warn().Msg("cannot map a fiber's stack: calls run on their threads' own stacks");
  }
  call();
}

bool WorkerPool::Stop(std::chrono::milliseconds limit) {
  std::vector<State::Queued> dropped;
  std::unique_lock lock(state_->mu);
  state_->stopped = true;
  state_->DropWaiting(dropped);
  for (State::Worker* w : state_->idleWorkers) w->wake.notify_one();
  state_->startWanted.notify_all();
  bool done =
      state_->o.clock->WaitFor(lock, state_->ended, limit, [&] { return state_->threads == 0; });
  lock.unlock();
  return done;
}

void WorkerPool::LowerPriority() {
  if (t_connect && !t_lowered) t_lowered = LowerForConnect();
}

void WorkerPool::EndLowPriority() {
  if (!t_lowered) return;
  if (!Restore(*t_lowered)) t_keptLow = true;
  t_lowered.reset();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

size_t WorkerPool::WaitingInLanes() const {
  std::lock_guard lock(state_->mu);
  size_t n = 0;
  for (const auto& [key, lane] : state_->lanes) n += lane.waiting.size();
  return n;
}

}  // namespace kyt::plugin

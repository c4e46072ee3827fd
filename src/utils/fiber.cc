#include "utils/fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "utils/cancel.h"
#include "utils/panic.h"
#include "utils/sanitizers.h"

#if defined(KYT_ASAN)
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                     size_t* size_old);
}
#endif
#if defined(KYT_TSAN)
extern "C" {
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace kyt {

namespace {

// Instrumented code takes several times the stack, and unoptimized code about twice.
#if defined(KYT_ASAN)
constexpr std::size_t kInstrumentedScale = 4;
#elif defined(KYT_TSAN)
constexpr std::size_t kInstrumentedScale = 2;
#else
constexpr std::size_t kInstrumentedScale = 1;
#endif
#if defined(__OPTIMIZE__)
constexpr std::size_t kUnoptimizedScale = 1;
#else
constexpr std::size_t kUnoptimizedScale = 2;
#endif
constexpr std::size_t kStack = FiberThread::kStackSize * kInstrumentedScale * kUnoptimizedScale;
// Stacks kept for reuse once their fibers end, so that a burst of calls maps few.
constexpr std::size_t kStacksKept = 64;

std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The exceptions a thread is handling, as the C++ ABI keeps them (__cxa_eh_globals): a fiber that
// parks inside a handler or while unwinding must find its own again.
struct EhGlobals {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

void SwapEhGlobals(EhGlobals& with) {
  void* live = abi::__cxa_get_globals();
  EhGlobals now;
  std::memcpy(&now, live, sizeof now);
  std::memcpy(live, &with, sizeof with);
  with = now;
}

// Mapped stacks, each above a page that faults, so that an overflow stops the process instead
// of writing over whatever lies below.
class Stacks {
 public:
  // The lowest address of a mapping of the guard page and kStack above it; null when none can
  // be mapped.
  void* Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        void* s = free_.back();
        free_.pop_back();
        return s;
      }
    }
    void* s = ::mmap(nullptr, PageSize() + kStack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (s == MAP_FAILED) return nullptr;
    if (::mprotect(s, PageSize(), PROT_NONE) != 0) {
      ::munmap(s, PageSize() + kStack);
      return nullptr;
    }
    return s;
  }
  void Give(void* s) {
    {
      std::lock_guard lock(mu_);
      if (free_.size() < kStacksKept) {
        free_.push_back(s);
        return;
      }
    }
    ::munmap(s, PageSize() + kStack);
  }

 private:
  std::mutex mu_;
  std::vector<void*> free_;
};

Stacks& TheStacks() {
  // Never destroyed: threads may end their fibers while the process exits.
  static auto* stacks = new Stacks();
  return *stacks;
}

thread_local Fiber* t_fiber = nullptr;
thread_local FiberThread* t_thread = nullptr;

}  // namespace

class Fiber {
 public:
  enum class State { kRunning, kParked, kReady, kDone };

  FiberThread* thread = nullptr;
  void* mapping = nullptr;
  ucontext_t context{};
  std::function<void()> fn;
  std::exception_ptr thrown;
  // Under the thread's lock.
  State state = State::kRunning;
  bool wake_pending = false;
  // The thread's alone.
  std::optional<std::multimap<Clock::TimePoint, Fiber*>::iterator> timer;
  // What the thread holds for it while it is away.
  CancelToken* token = nullptr;
  int saved_errno = 0;
  EhGlobals eh;
  void* asan_fake = nullptr;
  void* tsan = nullptr;

  const void* StackBottom() const { return static_cast<char*>(mapping) + PageSize(); }

  // Apart, as getcontext returns twice for the compiler and so spoils its caller's registers.
  [[gnu::noinline]] bool Prepare() {
    if (::getcontext(&context) != 0) return false;
    context.uc_stack.ss_sp = const_cast<void*>(StackBottom());
    context.uc_stack.ss_size = kStack;
    context.uc_link = nullptr;
    ::makecontext(&context, &Fiber::Entry, 0);
    return true;
  }

  static void Entry();
};

struct FiberThread::Home {
  ucontext_t context{};
  const void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  void* asan_fake = nullptr;
  void* tsan = nullptr;
};

void Fiber::Entry() {
  Fiber* f = t_fiber;
  FiberThread::Home& home = *f->thread->home_;
#if defined(KYT_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &home.stack_bottom, &home.stack_size);
#endif
  try {
    f->fn();
  } catch (...) {
    f->thrown = std::current_exception();
  }
  f->fn = nullptr;  // what it holds goes while the fiber can still wait
  {
    std::lock_guard lock(f->thread->mu_);
    f->state = State::kDone;
  }
#if defined(KYT_ASAN)
  // Null: the fiber's own fake stack goes with it.
  __sanitizer_start_switch_fiber(nullptr, home.stack_bottom, home.stack_size);
#endif
#if defined(KYT_TSAN)
  __tsan_switch_to_fiber(home.tsan, 0);
#endif
  ::setcontext(&home.context);
  std::terminate();  // setcontext does not come back
}

FiberThread::FiberThread(Clock& clock, std::function<void()> ready)
    : clock_(clock), ready_(std::move(ready)), home_(std::make_unique<Home>()) {
  if (t_thread != nullptr) throw Panic("a thread runs one set of fibers");
  t_thread = this;
#if defined(KYT_TSAN)
  home_->tsan = __tsan_get_current_fiber();
#endif
}

FiberThread::~FiberThread() {
  if (live_ != 0) {
    // A parked fiber's stack and everything it refers to would be gone.
    std::terminate();
  }
  t_thread = nullptr;
  MutexEnds(mu_);
}

Fiber* FiberThread::CurrentFiber() { return t_fiber; }

FiberThread* FiberThread::Current() { return t_thread; }

bool FiberThread::Start(std::function<void()>& fn) {
  void* mapping = TheStacks().Take();
  if (mapping == nullptr) return false;
  auto* f = new Fiber();
  f->thread = this;
  f->mapping = mapping;
  if (!f->Prepare()) {
    TheStacks().Give(mapping);
    delete f;
    return false;
  }
  f->fn = std::move(fn);
#if defined(KYT_TSAN)
  f->tsan = __tsan_create_fiber(0);
#endif
  ++live_;
  Run(f);
  return true;
}

void FiberThread::Run(Fiber* f) {
  Home& home = *home_;
  CancelToken* token = ExchangeCurrentCancelToken(f->token);
  int err = errno;
  errno = f->saved_errno;
  SwapEhGlobals(f->eh);
  t_fiber = f;
#if defined(KYT_ASAN)
  __sanitizer_start_switch_fiber(&home.asan_fake, f->StackBottom(), kStack);
#endif
#if defined(KYT_TSAN)
  __tsan_switch_to_fiber(f->tsan, 0);
#endif
  ::swapcontext(&home.context, &f->context);
#if defined(KYT_ASAN)
  __sanitizer_finish_switch_fiber(home.asan_fake, nullptr, nullptr);
#endif
  t_fiber = nullptr;
  SwapEhGlobals(f->eh);
  f->saved_errno = errno;
  errno = err;
  f->token = ExchangeCurrentCancelToken(token);
  {
    // A parked fiber's state is a waker's to change meanwhile.
    std::lock_guard lock(mu_);
    if (f->state != Fiber::State::kDone) return;
  }
#if defined(KYT_TSAN)
  __tsan_destroy_fiber(f->tsan);
#endif
  std::exception_ptr thrown = std::move(f->thrown);
  TheStacks().Give(f->mapping);
  delete f;
  --live_;
  if (thrown) std::rethrow_exception(thrown);
}

void FiberThread::Park(std::optional<Clock::TimePoint> deadline) {
  Fiber* f = t_fiber;
  if (f == nullptr || f->thread != this) throw Panic("a fiber parks only on its own thread");
  {
    std::lock_guard lock(mu_);
    if (f->wake_pending) {
      f->wake_pending = false;
      return;
    }
    f->state = Fiber::State::kParked;
  }
  if (deadline) f->timer = timers_.emplace(*deadline, f);
  Home& home = *home_;
#if defined(KYT_ASAN)
  __sanitizer_start_switch_fiber(&f->asan_fake, home.stack_bottom, home.stack_size);
#endif
#if defined(KYT_TSAN)
  __tsan_switch_to_fiber(home.tsan, 0);
#endif
  ::swapcontext(&f->context, &home.context);
#if defined(KYT_ASAN)
  __sanitizer_finish_switch_fiber(f->asan_fake, &home.stack_bottom, &home.stack_size);
#endif
}

void FiberThread::Wake(Fiber* f) {
  std::lock_guard lock(mu_);
  switch (f->state) {
    case Fiber::State::kParked:
      f->state = Fiber::State::kReady;
      ready_queue_.push_back(f);
      if (ready_) ready_();
      return;
    case Fiber::State::kRunning:
      f->wake_pending = true;
      return;
    case Fiber::State::kReady:
    case Fiber::State::kDone:
      return;
  }
}

void FiberThread::ExpireTimers() {
  const Clock::TimePoint now = clock_.Now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Fiber* f = timers_.begin()->second;
    timers_.erase(timers_.begin());
    f->timer.reset();
    std::lock_guard lock(mu_);
    if (f->state == Fiber::State::kParked) {
      f->state = Fiber::State::kReady;
      ready_queue_.push_back(f);
    }
  }
}

void FiberThread::Resume() {
  for (;;) {
    ExpireTimers();
    Fiber* f = nullptr;
    {
      std::lock_guard lock(mu_);
      if (ready_queue_.empty()) return;
      f = ready_queue_.front();
      ready_queue_.pop_front();
      f->state = Fiber::State::kRunning;
      f->wake_pending = false;
    }
    if (f->timer) {
      timers_.erase(*f->timer);
      f->timer.reset();
    }
    Run(f);
  }
}

bool FiberThread::HasReady() {
  if (!timers_.empty() && timers_.begin()->first <= clock_.Now()) return true;
  std::lock_guard lock(mu_);
  return !ready_queue_.empty();
}

std::optional<Clock::TimePoint> FiberThread::NextDeadline() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

}  // namespace kyt

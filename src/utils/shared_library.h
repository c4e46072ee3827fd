// A shared library opened when it is first needed rather than linked, for the large ones that
// only some runs of a program use: each linked library is mapped and bound at every start.
#pragma once

#include <string>
#include <type_traits>

#include "utils/error.h"

namespace kyt {

class SharedLibrary {
 public:
  // Opens `soname` (its interface version, as its package installs it); `label` names it in
  // errors. It stays loaded for the life of the process: handles of it may live until exit.
  static Result<SharedLibrary> Open(const char* soname, std::string label);

  // Sets `fn` to the function `name` of the library; one that is missing is noted for Bound.
  template <class Fn>
  void Bind(Fn*& fn, const char* name) {
    static_assert(std::is_function_v<Fn>);
    fn = reinterpret_cast<Fn*>(Find(name));
  }

  // Fails, naming every missing function, when some Bind found nothing.
  Status Bound() const;

 private:
  SharedLibrary(void* handle, std::string label) : handle_(handle), label_(std::move(label)) {}
  void* Find(const char* name);

  void* handle_;
  std::string label_;
  std::string missing_;
};

// Loads the system's shared OpenSSL, which libssh and libcurl bring, has it leave its state alone
// at exit, as the program's own copy does (threads that used it may still be ending then), and
// sets up its random generator. To be called before opening either library; later calls do
// nothing.
void PrepareSharedOpenSsl();

}  // namespace kyt

// The end of the run on an exception nobody caught, for the Linux program,
// which links the C++ runtime statically.  The runtime's own handler prints
// the same lines with the type's name demangled, and its demangler, some
// 40 KiB of code, would be mapped into every process for this one message;
// the mangled name says the same to whoever reads it.
//
// The runtime keeps the handler in a variable of its own (unwind-cxx.h) that
// it defines in an archive member of its own: defined here, that member and
// the demangler behind it are never linked in.
#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <typeinfo>

static void terminateUndemangled()
{
    std::type_info *type = abi::__cxa_current_exception_type();
    if (!type) {
        fputs("terminate called without an active exception\n", stderr);
        abort();
    }
    const char *name = type->name();
    fprintf(stderr, "terminate called after throwing an instance of '%s'\n",
            name[0] == '*' ? name + 1 : name);
    try {
        throw;
    } catch (const std::exception &e) {
        fprintf(stderr, "  what():  %s\n", e.what());
    } catch (...) {
    }
    abort();
}

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = terminateUndemangled;
}

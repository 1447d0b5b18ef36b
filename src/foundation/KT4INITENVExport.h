// Export macro of the environment administration library KT4INITENV. Only what carries
// KT4INITENV_API leaves the library; the build hides everything else.
#ifndef KT4INITENV_EXPORT_H
#define KT4INITENV_EXPORT_H

#if defined(_WIN32)
#  if defined(KT4INITENV_BUILD)
#    define KT4INITENV_API __declspec(dllexport)
#  else
#    define KT4INITENV_API __declspec(dllimport)
#  endif
#else
#  define KT4INITENV_API __attribute__((visibility("default")))
#endif

#endif

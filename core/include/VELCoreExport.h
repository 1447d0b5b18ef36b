// Export macro of the core library KT4GROUP. Everything the core does not mark with KT4GROUP_API
// stays hidden (the build uses -fvisibility=hidden).
#ifndef VEL_CORE_EXPORT_H
#define VEL_CORE_EXPORT_H

#if defined(_WIN32)
#  if defined(KT4GROUP_BUILD)
#    define KT4GROUP_API __declspec(dllexport)
#  else
#    define KT4GROUP_API __declspec(dllimport)
#  endif
#else
#  define KT4GROUP_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#  define VEL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define VEL_PRINTF_LIKE(fmt, args)
#endif

#endif

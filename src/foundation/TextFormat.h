// printf-style formatting into a string of whatever length the values need.
#ifndef KT4INITENV_TEXT_FORMAT_H
#define KT4INITENV_TEXT_FORMAT_H

#include <string>

#include <VELCoreExport.h>

std::string FormatText(const char* format, ...) VEL_PRINTF_LIKE(1, 2);

#endif

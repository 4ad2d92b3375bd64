// Bounded string functions and wide-character file functions under their customary
// names. Error numbers: 22 EINVAL, 34 ERANGE.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>

int sprintf_s(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int strcpy_s(char* dest, size_t size, const char* src);
int strcat_s(char* dest, size_t size, const char* src);
int strncpy_s(char* dest, size_t size, const char* src, size_t count);
char* strtok_s(char* str, const char* delimiters, char** context);
int fopen_s(FILE** stream, const char* path, const char* mode);
FILE* compat_wfopen(const wchar_t* path, const wchar_t* mode);
FILE* compat_wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream);
int compat_wfullpath(wchar_t* buffer, const wchar_t* path, size_t count);
wchar_t* compat_wcsdup(const wchar_t* text);
int compat_finite(double x);
int compat_tolower(int c);
int compat_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
// 0 for a null pointer or size 0; otherwise 0 as well (no probing of memory).
int IsBadWritePtr(void* pointer, size_t size);

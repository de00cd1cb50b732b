// Number conversions: rounding and comparing reals within the precision a double really has
// (about 14.45 significant digits), text forms of reals, the floating formats of other machines
// (NSK and IBM hexadecimal) and hex text. The text-to-double conversion is al_atof.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Floating format codes.
enum : int {
  AL_FLOAT_IEEE_BE = 1,
  AL_FLOAT_IEEE_LE = 2,  // the machine's own
  AL_FLOAT_NSK = 3,
  AL_FLOAT_OS390 = 4,
};

// Rounding and comparing (al_num_round.cpp). Modes: 0 truncate, 1 half away from zero, 2 away
// from zero.
int al_double_decimals(double x);
int al_round_to(double *result, double value, int decimals, int mode);
double al_round(double value, int decimals, int mode);
int al_round_float_to(float *result, float value, int decimals, int mode);
float al_round_float(float value, int decimals, int mode);
int al_dcmp_tolerant(double a, double b, double epsilon);
int al_dcmp(double a, double b);

// Text forms (al_num_text.cpp); the sign comes out apart where a sign pointer is taken. Every
// text fits 400 bytes with its terminator.
// Room for the longest fixed-point text of a double, with its NUL.
inline constexpr size_t AL_FCVT_TEXT_SIZE = 400;
char *al_fcvt_text(double value, int decimals, char *out);  // out: AL_FCVT_TEXT_SIZE bytes
// The same into out of size bytes: the text's length, or -1 when it does not fit (out then holds
// as much as fits, with a NUL).
int al_fcvt_text_n(double value, int decimals, char *out, size_t size);
int al_fcvt_sign(double value, int decimals, char *out, int *sign);
int al_ecvt_text(double value, int decimals, char exp_char, char *out, int *sign);
int al_gcvt_text(double value, int digits, char exp_char, char *out, int *sign);
int al_hex_to_bytes(const char *hex, unsigned char *out, int ndigits);
char *al_bytes_to_hex(char *out, int nbytes, const unsigned char *in);

// Floating formats (al_num_float.cpp): the value's bytes converted in place from one format code
// to another.
void d_ieee_to_os390(unsigned char *bytes, int from, int to);
void d_os390_to_ieee(unsigned char *bytes, int from, int to);
void f_ieee_to_os390(unsigned char *bytes, int from, int to);
void f_os390_to_ieee(unsigned char *bytes, int from, int to);
void d_ieee_to_nsk(unsigned char *bytes, int from, int to);
void d_nsk_to_ieee(unsigned char *bytes, int from, int to);
void f_ieee_to_nsk(unsigned char *bytes, int from, int to);
void f_nsk_to_ieee(unsigned char *bytes, int from, int to);
void d_nsk_to_os390(unsigned char *bytes, int from, int to);
void d_os390_to_nsk(unsigned char *bytes, int from, int to);
void f_nsk_to_os390(unsigned char *bytes, int from, int to);
void f_os390_to_nsk(unsigned char *bytes, int from, int to);

// Reals at unaligned addresses in the machine's byte order, and the dispatcher between the four
// format codes.
void al_put_float(void *dst, double value);
double al_get_float(const void *src);
void al_put_double(void *dst, double value);
double al_get_double(const void *src);
void al_convert_double(unsigned char *bytes, int from, int to);
void al_convert_float(unsigned char *bytes, int from, int to);

// Property lists: reference-counted dictionaries, arrays, strings,
// numbers, data and booleans, their XML form, and the routines that move
// them across the kernel boundary. The one header for every user of the
// library; the library's own records are in prop_object_impl.h.
//
// Failure is a null result, 0 or false. A creating routine returns one
// reference for the caller; getters and iterators lend what they return;
// containers retain what is stored in them.
#ifndef _COMMON_LIB_LIBPROP_PROPLIB_H_
#define _COMMON_LIB_LIBPROP_PROPLIB_H_

#include "sys/types.h"

// Declares the opaque handles and the calls that build, read, compare, serialize and transport
// property lists. A list is put together by creating objects, storing them in a dictionary or
// array and dropping the creator's reference; the typed set routines do all three in one call. The
// externalize routines turn a collection into XML text and the internalize routines read it back,
// while the copy-in and copy-out routines carry such text across the kernel boundary through a
// prop_xml_ref.
typedef void *prop_object_t;
// The concrete handles point to incomplete types, so their fields stay private to the library.
// Each converts silently to prop_object_t, but the way back needs a cast the compiler cannot
// check; test prop_object_type first.
typedef struct _prop_array *prop_array_t;
typedef struct _prop_bool *prop_bool_t;
typedef struct _prop_data *prop_data_t;
typedef struct _prop_dictionary *prop_dictionary_t;
typedef struct _prop_dictionary_keysym *prop_dictionary_keysym_t;
typedef struct _prop_number *prop_number_t;
typedef struct _prop_string *prop_string_t;
typedef struct _prop_object_iterator *prop_object_iterator_t;
typedef struct _prop_ingest_context *prop_ingest_context_t;

// Each known type is four ASCII characters packed with the first in the top byte: 'b' 0x62, 'o'
// 0x6F, 'o' 0x6F, 'l' 0x6C give 0x626F6F6C. The fixed uint32_t base matches pot_type in the type
// record.
enum prop_type_t : uint32_t {
	// Zero matches none of the packed codes, so it cannot be mistaken for a real type.
	PROP_TYPE_UNKNOWN = 0x00000000,
	PROP_TYPE_BOOL = 0x626F6F6C,		// 'bool'
	PROP_TYPE_NUMBER = 0x6E6D6272,		// 'nmbr'
	PROP_TYPE_STRING = 0x73746E67,		// 'stng'
	PROP_TYPE_DATA = 0x64617461,		// 'data'
	PROP_TYPE_ARRAY = 0x61726179,		// 'aray'
	PROP_TYPE_DICTIONARY = 0x64696374,	// 'dict'
	PROP_TYPE_DICT_KEYSYM = 0x646B6579,	// 'dkey'
};

// Objects.
void	prop_object_retain(prop_object_t);
// Gives up one reference. After storing an object in a container the creator still holds its own
// and has to release it, or use one of the _and_rel routines.
void	prop_object_release(prop_object_t);
// The typed getters call this directly on a lookup result, which is null when nothing was found,
// so it has to accept null.
prop_type_t prop_object_type(prop_object_t);
bool	prop_object_equals(prop_object_t, prop_object_t);
bool	prop_object_equals_with_error(prop_object_t, prop_object_t, bool *);
// The object returned is lent; retain it if it must outlive its place in the collection.
prop_object_t prop_object_iterator_next(prop_object_iterator_t);
void	prop_object_iterator_reset(prop_object_iterator_t);
void	prop_object_iterator_release(prop_object_iterator_t);

// Arrays.
prop_array_t prop_array_create(void);
prop_array_t prop_array_create_with_capacity(unsigned int);
prop_array_t prop_array_copy(prop_array_t);
prop_array_t prop_array_copy_mutable(prop_array_t);
unsigned int prop_array_capacity(prop_array_t);
unsigned int prop_array_count(prop_array_t);
bool	prop_array_ensure_capacity(prop_array_t, unsigned int);
prop_object_iterator_t prop_array_iterator(prop_array_t);
void	prop_array_make_immutable(prop_array_t);
bool	prop_array_mutable(prop_array_t);
prop_object_t prop_array_get(prop_array_t, unsigned int);
// The caller's reference is not consumed; prop_array_add_and_rel is the appending form that does
// consume it.
bool	prop_array_set(prop_array_t, unsigned int, prop_object_t);
bool	prop_array_add(prop_array_t, prop_object_t);
void	prop_array_remove(prop_array_t, unsigned int);
bool	prop_array_equals(prop_array_t, prop_array_t);
char	*prop_array_externalize(prop_array_t);
prop_array_t prop_array_internalize(const char *);

// Dictionaries and key symbols.
prop_dictionary_t prop_dictionary_create(void);
prop_dictionary_t prop_dictionary_create_with_capacity(unsigned int);
prop_dictionary_t prop_dictionary_copy(prop_dictionary_t);
prop_dictionary_t prop_dictionary_copy_mutable(prop_dictionary_t);
void	prop_dictionary_make_immutable(prop_dictionary_t);
unsigned int prop_dictionary_count(prop_dictionary_t);
bool	prop_dictionary_ensure_capacity(prop_dictionary_t, unsigned int);
prop_object_iterator_t prop_dictionary_iterator(prop_dictionary_t);
prop_array_t prop_dictionary_all_keys(prop_dictionary_t);
// The result is lent and untyped. The prop_dictionary_get_* routines below add the type and range
// checks.
prop_object_t prop_dictionary_get(prop_dictionary_t, const char *);
prop_object_t prop_dictionary_get_keysym(prop_dictionary_t, prop_dictionary_keysym_t);
// Leaves the caller's reference alone, unlike prop_dictionary_set_and_rel.
bool	prop_dictionary_set(prop_dictionary_t, const char *, prop_object_t);
bool	prop_dictionary_set_keysym(prop_dictionary_t, prop_dictionary_keysym_t, prop_object_t);
void	prop_dictionary_remove(prop_dictionary_t, const char *);
void	prop_dictionary_remove_keysym(prop_dictionary_t, prop_dictionary_keysym_t);
bool	prop_dictionary_equals(prop_dictionary_t, prop_dictionary_t);
const char *prop_dictionary_keysym_cstring_nocopy(prop_dictionary_keysym_t);
bool	prop_dictionary_keysym_equals(prop_dictionary_keysym_t, prop_dictionary_keysym_t);
char	*prop_dictionary_externalize(prop_dictionary_t);
prop_dictionary_t prop_dictionary_internalize(const char *);

// Strings.
prop_string_t prop_string_create(void);
// Copies the text; a null argument gives a null result.
prop_string_t prop_string_create_cstring(const char *);
// Borrows the text, which must outlive the string and its borrowing copies. Such a string is
// immutable, and appending to it fails.
prop_string_t prop_string_create_cstring_nocopy(const char *);
// Keeps the mutability of the original: a borrowed string yields another borrower of the same
// text, an owned one a fresh buffer.
prop_string_t prop_string_copy(prop_string_t);
// Copies the text even when the original borrows it, which is how to get an appendable version of
// a borrowed string.
prop_string_t prop_string_copy_mutable(prop_string_t);
// Excludes the NUL. Something that is not a string also gives 0, so 0 alone does not prove an
// empty string.
size_t	prop_string_size(prop_string_t);
bool	prop_string_mutable(prop_string_t);
// The caller owns the copy and frees it with M_TEMP.
char	*prop_string_cstring(prop_string_t);
// The pointer is into the string itself. A successful append replaces the buffer, so fetch it
// again afterwards.
const char *prop_string_cstring_nocopy(prop_string_t);
// Both arguments may be the same string. On failure the destination keeps its old text.
bool	prop_string_append(prop_string_t, prop_string_t);
bool	prop_string_append_cstring(prop_string_t, const char *);
bool	prop_string_equals(prop_string_t, prop_string_t);
// Compares without building a temporary string object; a null on either side is simply unequal.
bool	prop_string_equals_cstring(prop_string_t, const char *);

// Numbers.
prop_number_t prop_number_create_integer(int64_t);
prop_number_t prop_number_create_unsigned_integer(uint64_t);
prop_number_t prop_number_copy(prop_number_t);
// Width in bits, as the typed getters compare it with sizeof(T) * 8.
int	prop_number_size(prop_number_t);
// Tells which of the two value routines matches the way the number is held; the typed getters
// consult it before comparing against a signed or unsigned limit.
bool	prop_number_unsigned(prop_number_t);
int64_t	prop_number_integer_value(prop_number_t);
uint64_t prop_number_unsigned_integer_value(prop_number_t);
bool	prop_number_equals(prop_number_t, prop_number_t);
bool	prop_number_equals_integer(prop_number_t, int64_t);
bool	prop_number_equals_unsigned_integer(prop_number_t, uint64_t);

// Data.
prop_data_t prop_data_create_data(const void *, size_t);
prop_data_t prop_data_create_data_nocopy(const void *, size_t);
prop_data_t prop_data_copy(prop_data_t);
size_t	prop_data_size(prop_data_t);
void	*prop_data_data(prop_data_t);
const void *prop_data_data_nocopy(prop_data_t);
bool	prop_data_equals(prop_data_t, prop_data_t);
bool	prop_data_equals_data(prop_data_t, const void *, size_t);

// Booleans.
prop_bool_t prop_bool_create(bool);
prop_bool_t prop_bool_copy(prop_bool_t);
bool	prop_bool_true(prop_bool_t);
bool	prop_bool_equals(prop_bool_t, prop_bool_t);

// The reference an ioctl argument carries: user address and length of
// an XML text. Its layout is the 32-bit one programs see.
struct prop_xml_ref {
	// Held as a 32-bit integer rather than a pointer, so the record keeps its size whatever the
	// kernel's own pointer width.
	uint32_t pxr_text;	// user address of the text
	uint32_t pxr_length;	// in: text length; out: length with the NUL
};
// Programs are built against this layout and an ioctl command encodes its argument's size, so a
// change that trips these checks would break existing callers.
static_assert(sizeof(struct prop_xml_ref) == 8);
static_assert(__builtin_offsetof(struct prop_xml_ref, pxr_text) == 0);
static_assert(__builtin_offsetof(struct prop_xml_ref, pxr_length) == 4);

// Largest text a copy-in accepts.
extern size_t prop_object_copyin_limit;

// Must run before the first object is created, since the pools that records are allocated from do
// not exist until then.
void	prop_kern_init(void);
// The copy routines return an error number, with 0 for success, unlike the bool routines around
// them. The collection comes back through the second argument.
int	prop_dictionary_copyin(const struct prop_xml_ref *, prop_dictionary_t *);
int	prop_array_copyin(const struct prop_xml_ref *, prop_array_t *);
// The u_long is the ioctl command that the request arrived with.
int	prop_dictionary_copyin_ioctl(const struct prop_xml_ref *, u_long, prop_dictionary_t *);
int	prop_array_copyin_ioctl(const struct prop_xml_ref *, u_long, prop_array_t *);
// The reference is not const because the reply is written into it. The length reported counts the
// NUL, so 100 characters of XML give 101.
int	prop_dictionary_copyout(struct prop_xml_ref *, prop_dictionary_t);
int	prop_array_copyout(struct prop_xml_ref *, prop_array_t);
int	prop_dictionary_copyout_ioctl(struct prop_xml_ref *, u_long, prop_dictionary_t);
int	prop_array_copyout_ioctl(struct prop_xml_ref *, u_long, prop_array_t);

// The user mapping a copy-out writes into: map S bytes of private
// anonymous read/write memory in the calling process near its data
// segment, and undo that. Filled by the VM system; until then copy-out
// fails with EOPNOTSUPP.
struct prop_copyout_vmops {
	// Returns the chosen address through uva, with an error number as its result.
	int	(*pcv_map)(vsize_t size, vaddr_t *uva);
	// Takes the address and size of a mapping made by pcv_map.
	void	(*pcv_unmap)(vaddr_t uva, vsize_t size);
};
// One shared instance, so filling it in enables copy-out for every caller at once.
extern struct prop_copyout_vmops prop_copyout_vmops;

// Ingest.
enum prop_ingest_error_t : int {
	// No error is zero, so the result of prop_ingest_context_error can be tested directly as a
	// condition.
	PROP_INGEST_ERROR_NO_ERROR = 0,
	PROP_INGEST_ERROR_NO_KEY = 1,
	PROP_INGEST_ERROR_WRONG_TYPE = 2,
	PROP_INGEST_ERROR_HANDLER_FAILED = 3,
};
// Flags are single bits meant to be combined in pit_flags.
enum : uint32_t {
	PROP_INGEST_FLAG_OPTIONAL = 0x1,
};
// Receives the context as well as the object, so a handler can reach the caller's private pointer
// without a global. Returning false reports failure.
typedef bool (*prop_ingest_handler_t)(prop_ingest_context_t, prop_object_t);
// One row for each expected key. The ingest call takes no count, so the table itself has to mark
// where it ends.
struct prop_ingest_table {
	const char *pit_key;
	prop_type_t pit_type;
	uint32_t pit_flags;
	prop_ingest_handler_t pit_handler;
};
// The pointer given here is the one handlers get back from prop_ingest_context_private.
prop_ingest_context_t prop_ingest_context_alloc(void *);
void	prop_ingest_context_free(prop_ingest_context_t);
// Together with the type and key routines below, says why and at which entry an ingest stopped, so
// read them before freeing the context.
prop_ingest_error_t prop_ingest_context_error(prop_ingest_context_t);
prop_type_t prop_ingest_context_type(prop_ingest_context_t);
const char *prop_ingest_context_key(prop_ingest_context_t);
void	*prop_ingest_context_private(prop_ingest_context_t);
bool	prop_dictionary_ingest(prop_dictionary_t, const struct prop_ingest_table *,
	    prop_ingest_context_t);

// Typed access to dictionaries.
bool	prop_dictionary_get_dict(prop_dictionary_t, const char *, prop_dictionary_t *);
// On a missing key or wrong type the result is false and the output variable is left as it was, so
// a caller can preset a default and ignore the result.
bool	prop_dictionary_get_bool(prop_dictionary_t, const char *, bool *);
bool	prop_dictionary_set_bool(prop_dictionary_t, const char *, bool);
// The integer getters refuse a value that does not fit rather than truncate it: an unsigned 200 is
// not returned as an int8_t.
bool	prop_dictionary_get_int8(prop_dictionary_t, const char *, int8_t *);
bool	prop_dictionary_get_int16(prop_dictionary_t, const char *, int16_t *);
bool	prop_dictionary_get_int32(prop_dictionary_t, const char *, int32_t *);
bool	prop_dictionary_get_int64(prop_dictionary_t, const char *, int64_t *);
// The unsigned getters also refuse negative numbers, so a stored -1 does not come back as 255.
bool	prop_dictionary_get_uint8(prop_dictionary_t, const char *, uint8_t *);
bool	prop_dictionary_get_uint16(prop_dictionary_t, const char *, uint16_t *);
bool	prop_dictionary_get_uint32(prop_dictionary_t, const char *, uint32_t *);
bool	prop_dictionary_get_uint64(prop_dictionary_t, const char *, uint64_t *);
// The signed setters store a signed number, the unsigned ones below an unsigned number, and the
// getters take that difference into account.
bool	prop_dictionary_set_int8(prop_dictionary_t, const char *, int8_t);
bool	prop_dictionary_set_int16(prop_dictionary_t, const char *, int16_t);
bool	prop_dictionary_set_int32(prop_dictionary_t, const char *, int32_t);
bool	prop_dictionary_set_int64(prop_dictionary_t, const char *, int64_t);
bool	prop_dictionary_set_uint8(prop_dictionary_t, const char *, uint8_t);
bool	prop_dictionary_set_uint16(prop_dictionary_t, const char *, uint16_t);
bool	prop_dictionary_set_uint32(prop_dictionary_t, const char *, uint32_t);
bool	prop_dictionary_set_uint64(prop_dictionary_t, const char *, uint64_t);
// Hands over an M_TEMP copy that the caller frees. False can also mean the allocation failed, in
// which case the pointer is set to null.
bool	prop_dictionary_get_cstring(prop_dictionary_t, const char *, char **);
bool	prop_dictionary_set_cstring(prop_dictionary_t, const char *, const char *);
// Lends the stored text; replacing or removing the entry can free it.
bool	prop_dictionary_get_cstring_nocopy(prop_dictionary_t, const char *, const char **);
// Stores a borrower, so this suits string literals and other text that outlasts the dictionary.
bool	prop_dictionary_set_cstring_nocopy(prop_dictionary_t, const char *, const char *);
// Consumes the reference even on failure. A null object just returns false, so a creator's result
// can be passed without a check.
bool	prop_dictionary_set_and_rel(prop_dictionary_t, const char *, prop_object_t);

// Typed access to arrays.
bool	prop_array_get_bool(prop_array_t, unsigned int, bool *);
bool	prop_array_set_bool(prop_array_t, unsigned int, bool);
bool	prop_array_get_int8(prop_array_t, unsigned int, int8_t *);
bool	prop_array_get_int16(prop_array_t, unsigned int, int16_t *);
bool	prop_array_get_int32(prop_array_t, unsigned int, int32_t *);
bool	prop_array_get_int64(prop_array_t, unsigned int, int64_t *);
bool	prop_array_get_uint8(prop_array_t, unsigned int, uint8_t *);
bool	prop_array_get_uint16(prop_array_t, unsigned int, uint16_t *);
bool	prop_array_get_uint32(prop_array_t, unsigned int, uint32_t *);
bool	prop_array_get_uint64(prop_array_t, unsigned int, uint64_t *);
// Each setter creates a new number and drops its own reference after the store, leaving the array
// as the holder.
bool	prop_array_set_int8(prop_array_t, unsigned int, int8_t);
bool	prop_array_set_int16(prop_array_t, unsigned int, int16_t);
bool	prop_array_set_int32(prop_array_t, unsigned int, int32_t);
bool	prop_array_set_int64(prop_array_t, unsigned int, int64_t);
bool	prop_array_set_uint8(prop_array_t, unsigned int, uint8_t);
bool	prop_array_set_uint16(prop_array_t, unsigned int, uint16_t);
bool	prop_array_set_uint32(prop_array_t, unsigned int, uint32_t);
bool	prop_array_set_uint64(prop_array_t, unsigned int, uint64_t);
bool	prop_array_add_int8(prop_array_t, int8_t);
bool	prop_array_add_int16(prop_array_t, int16_t);
bool	prop_array_add_int32(prop_array_t, int32_t);
bool	prop_array_add_int64(prop_array_t, int64_t);
bool	prop_array_add_uint8(prop_array_t, uint8_t);
bool	prop_array_add_uint16(prop_array_t, uint16_t);
bool	prop_array_add_uint32(prop_array_t, uint32_t);
bool	prop_array_add_uint64(prop_array_t, uint64_t);
// The copy is M_TEMP and belongs to the caller, as with the dictionary form.
bool	prop_array_get_cstring(prop_array_t, unsigned int, char **);
bool	prop_array_set_cstring(prop_array_t, unsigned int, const char *);
// The text stays valid only while the element's string exists and is not appended to.
bool	prop_array_get_cstring_nocopy(prop_array_t, unsigned int, const char **);
bool	prop_array_set_cstring_nocopy(prop_array_t, unsigned int, const char *);
// Appends and consumes the reference, on failure too.
bool	prop_array_add_and_rel(prop_array_t, prop_object_t);

#endif

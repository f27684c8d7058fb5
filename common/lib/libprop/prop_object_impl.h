// The library's own records: the object header and type record, the
// explicit stack that release, equality, writing and reading use instead
// of recursion, the XML contexts, pools and malloc types.
#ifndef _COMMON_LIB_LIBPROP_PROP_OBJECT_IMPL_H_
#define _COMMON_LIB_LIBPROP_PROP_OBJECT_IMPL_H_

#include "sys/types.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/link_set.h"
#include "common/lib/libprop/proplib.h"

MALLOC_DECLARE(M_PROP_STRING);
MALLOC_DECLARE(M_PROP_DICT);
MALLOC_DECLARE(M_PROP_DATA);
MALLOC_DECLARE(M_PROP_ARRAY);

// Pools, created by prop_kern_init from the prop_linkpools set.
struct prop_pool_init {
	struct pool *pp;
	size_t size;
	const char *wchan;
};
#define _PROP_POOL_INIT(pp, size, wchan)                                     \
	struct pool pp;                                                      \
	static const struct prop_pool_init _link_##pp##_pool = {             \
	    &pp, size, wchan};                                               \
	__link_set_add_rodata(prop_linkpools, _link_##pp##_pool)

extern struct pool _prop_string_pool;
extern struct pool _prop_number_pool;
extern struct pool _prop_dictionary_pool;
extern struct pool _prop_dictionary_keysym16_pool;
extern struct pool _prop_dictionary_keysym32_pool;
extern struct pool _prop_dictionary_keysym128_pool;
extern struct pool _prop_data_pool;
extern struct pool _prop_array_pool;

// Run-once control for the lookup trees. The kernel is uniprocessor and
// never preempted, so the first caller finishes before anyone else looks.
struct _prop_once {
	int po_done;
};
inline void
_prop_once_run(struct _prop_once *once, void (*fn)(void))
{
	if (once->po_done)
		return;
	fn();
	once->po_done = 1;
}

// The explicit stack.
constexpr unsigned int PROP_STACK_INTERN_ELEMS = 16;
struct _prop_stack_frame {
	void *pse_object;
	void *pse_word[3];
};
struct _prop_stack_extern_elem {
	struct _prop_stack_extern_elem *next;
	struct _prop_stack_frame frame;
};
struct _prop_stack {
	struct _prop_stack_frame intern_elems[PROP_STACK_INTERN_ELEMS];
	unsigned int used_intern_elems;
	struct _prop_stack_extern_elem *extern_elems;
};
typedef struct _prop_stack *prop_stack_t;

void	_prop_stack_init(prop_stack_t);
bool	_prop_stack_push(prop_stack_t, void *, void *, void *, void *);
bool	_prop_stack_pop(prop_stack_t, void **, void **, void **, void **);

// Writing.
struct _prop_object_externalize_context {
	char *poec_buf;
	size_t poec_capacity;
	size_t poec_len;
	unsigned int poec_depth;
};
typedef struct _prop_object_externalize_context *prop_extctx_t;

// Reading.
enum _prop_tag_type_t : int {
	_PROP_TAG_TYPE_START = 0,
	_PROP_TAG_TYPE_END = 1,
	_PROP_TAG_TYPE_EITHER = 2,
};
struct _prop_object_internalize_context {
	const char *poic_xml;
	const char *poic_cp;
	const char *poic_tag_start;
	const char *poic_tagname;
	size_t poic_tagname_len;
	const char *poic_tagattr;
	size_t poic_tagattr_len;
	const char *poic_tagattrval;
	size_t poic_tagattrval_len;
	bool poic_is_empty_element;
	_prop_tag_type_t poic_tag_type;
};
typedef struct _prop_object_internalize_context *prop_intctx_t;

// An element reader: true when the element is complete (*obj is the
// object or NULL), false when it pushed a frame to read a child whose
// start tag the context now holds.
typedef bool (*prop_object_internalizer_t)(prop_stack_t, prop_object_t *, prop_intctx_t);
// A continuation: adds child (NULL: give up and release the collection)
// and reads on, with the same convention.
typedef bool (*prop_object_internalizer_continue_t)(prop_stack_t, prop_object_t *,
    prop_intctx_t, void *, prop_object_t);

// The object header and the per-type operations.
enum _prop_object_free_rv_t : int {
	_PROP_OBJECT_FREE_DONE = 0,
	_PROP_OBJECT_FREE_RECURSE = 1,
	_PROP_OBJECT_FREE_FAILED = 2,
};
enum _prop_object_equals_rv_t : int {
	_PROP_OBJECT_EQUALS_FALSE = 0,
	_PROP_OBJECT_EQUALS_TRUE = 1,
	_PROP_OBJECT_EQUALS_RECURSE = 2,
};
// Writing descends like equality: a collection hands back one child at a
// time and is called again, with its position word, when the child is out.
enum _prop_object_extern_rv_t : int {
	_PROP_OBJECT_EXTERN_FAILED = 0,
	_PROP_OBJECT_EXTERN_DONE = 1,
	_PROP_OBJECT_EXTERN_RECURSE = 2,
};

struct _prop_object_type {
	uint32_t pot_type;
	_prop_object_free_rv_t (*pot_free)(prop_stack_t, prop_object_t *);
	void	(*pot_emergency_free)(prop_object_t);
	_prop_object_extern_rv_t (*pot_extern)(prop_extctx_t, prop_object_t,
	    uintptr_t *, prop_object_t *);
	_prop_object_equals_rv_t (*pot_equals)(prop_object_t, prop_object_t,
	    void **, void **, prop_object_t *, prop_object_t *);
	void	(*pot_equals_finish)(prop_object_t, prop_object_t);
	void	(*pot_lock)(void);
	void	(*pot_unlock)(void);
	// Collections: drops what pot_extern holds when writing stops early.
	void	(*pot_extern_finish)(prop_object_t);
};

struct _prop_object {
	const struct _prop_object_type *po_type;
	volatile uint32_t po_refcnt;
};

extern const struct _prop_object_type _prop_object_type_string;
extern const struct _prop_object_type _prop_object_type_number;
extern const struct _prop_object_type _prop_object_type_dictionary;
extern const struct _prop_object_type _prop_object_type_dict_keysym;
extern const struct _prop_object_type _prop_object_type_data;
extern const struct _prop_object_type _prop_object_type_bool;
extern const struct _prop_object_type _prop_object_type_array;

inline bool
prop_object_is_type(const void *obj, const struct _prop_object_type *t)
{
	return obj != nullptr && ((const struct _prop_object *)obj)->po_type == t;
}

void	_prop_object_init(struct _prop_object *, const struct _prop_object_type *);
void	_prop_object_fini(struct _prop_object *);

// Iterators.
struct _prop_object_iterator {
	prop_object_t (*pi_next_object)(void *);
	void	(*pi_reset)(void *);
	prop_object_t pi_obj;
	uint32_t pi_version;
};

// Writing primitives.
bool	_prop_object_externalize_append_char(prop_extctx_t, unsigned char);
bool	_prop_object_externalize_append_cstring(prop_extctx_t, const char *);
bool	_prop_object_externalize_append_encoded_cstring(prop_extctx_t, const char *);
bool	_prop_object_externalize_start_tag(prop_extctx_t, const char *);
bool	_prop_object_externalize_end_tag(prop_extctx_t, const char *);
bool	_prop_object_externalize_empty_tag(prop_extctx_t, const char *);
bool	_prop_object_externalize_indent(prop_extctx_t);
bool	_prop_object_externalize_header(prop_extctx_t);
bool	_prop_object_externalize_footer(prop_extctx_t);
prop_extctx_t _prop_object_externalize_context_alloc(void);
void	_prop_object_externalize_context_free(prop_extctx_t);
char	*_prop_object_externalize(prop_object_t);

// Reading primitives.
bool	_prop_object_internalize_find_tag(prop_intctx_t, const char *, _prop_tag_type_t);
bool	_prop_object_internalize_match(const char *, size_t, const char *, size_t);
bool	_prop_object_internalize_decode_string(prop_intctx_t, char *, size_t,
	    size_t *, const char **);
prop_intctx_t _prop_object_internalize_context_alloc(const char *);
void	_prop_object_internalize_context_free(prop_intctx_t);
prop_object_t _prop_object_internalize_by_tag(prop_intctx_t);
prop_object_t _prop_generic_internalize(const char *, const char *);

inline bool
_prop_tag_is(prop_intctx_t ctx, const char *name)
{
	return _prop_object_internalize_match(ctx->poic_tagname,
	    ctx->poic_tagname_len, name, __builtin_strlen(name));
}

// Element readers.
bool	_prop_array_internalize(prop_stack_t, prop_object_t *, prop_intctx_t);
bool	_prop_bool_internalize(prop_stack_t, prop_object_t *, prop_intctx_t);
bool	_prop_data_internalize(prop_stack_t, prop_object_t *, prop_intctx_t);
bool	_prop_dictionary_internalize(prop_stack_t, prop_object_t *, prop_intctx_t);
bool	_prop_number_internalize(prop_stack_t, prop_object_t *, prop_intctx_t);
bool	_prop_string_internalize(prop_stack_t, prop_object_t *, prop_intctx_t);

// Shared between the types.
prop_array_t _prop_array_alloc(unsigned int);
bool	_prop_array_add(prop_array_t, prop_object_t);
void	_prop_bool_init(void);
uint64_t _prop_strtou64(const char *, const char **, bool *);

#endif

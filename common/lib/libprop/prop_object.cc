// What every property object shares: the header, reference counts, the
// release of nested objects without recursion, deep equality, iterators,
// the explicit stack, and the XML writer and reader drivers.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

// Runs the operations common to the property types, release, comparison, writing and reading, by
// calling hooks chosen by an object's type or tag. They share a pattern: when a hook meets a
// nested object, the parent goes on a _prop_stack, the child is handled, and the parent is popped
// and resumed. In comparison, writing and reading, a failure unwinds that stack so that waiting
// parents get their finish or continuation call. _prop_object_externalize drives writing into a
// growing buffer, and _prop_generic_internalize drives reading from the caller's string through
// one context.
MALLOC_DEFINE(M_PROP_STRING, "prop string", "property string");
MALLOC_DEFINE(M_PROP_DICT, "prop dictionary", "property dictionary");
MALLOC_DEFINE(M_PROP_DATA, "prop data", "property data");
MALLOC_DEFINE(M_PROP_ARRAY, "prop array", "property array");

void
_prop_object_init(struct _prop_object *po, const struct _prop_object_type *pot)
{
	po->po_type = pot;
	po->po_refcnt = 1;
}

void
_prop_object_fini(struct _prop_object *po)
{
}

// Stack.

void
_prop_stack_init(prop_stack_t stack)
{
	// Heap frames are freed only by popping, so whoever uses a stack must pop it until it is
	// empty.
	stack->used_intern_elems = 0;
	stack->extern_elems = nullptr;
}

bool
_prop_stack_push(prop_stack_t stack, void *obj, void *w1, void *w2, void *w3)
{
	struct _prop_stack_frame *f;
	// Inline frames fill first and heap frames hold only the overflow, so while a heap frame
	// exists the inline array is full. Popping drains the heap list first for that reason, which
	// keeps the order last in, first out. A failed allocation leaves the stack as it was.
	if (stack->used_intern_elems < PROP_STACK_INTERN_ELEMS) {
		f = &stack->intern_elems[stack->used_intern_elems++];
	} else {
		auto *e = (struct _prop_stack_extern_elem *)malloc(sizeof(struct _prop_stack_extern_elem),
		    M_TEMP, M_NOWAIT);
		if (e == nullptr)
			return false;
		e->next = stack->extern_elems;
		stack->extern_elems = e;
		f = &e->frame;
	}
	f->pse_object = obj;
	f->pse_word[0] = w1;
	f->pse_word[1] = w2;
	f->pse_word[2] = w3;
	return true;
}

bool
_prop_stack_pop(prop_stack_t stack, void **obj, void **w1, void **w2, void **w3)
{
	struct _prop_stack_frame frame;
	if (stack->extern_elems != nullptr) {
		struct _prop_stack_extern_elem *e = stack->extern_elems;
		stack->extern_elems = e->next;
		frame = e->frame;
		free(e, M_TEMP);
	} else if (stack->used_intern_elems != 0) {
		frame = stack->intern_elems[--stack->used_intern_elems];
	} else {
		return false;
	}
	if (obj != nullptr)
		*obj = frame.pse_object;
	if (w1 != nullptr)
		*w1 = frame.pse_word[0];
	if (w2 != nullptr)
		*w2 = frame.pse_word[1];
	if (w3 != nullptr)
		*w3 = frame.pse_word[2];
	return true;
}

// Reference counts and release.

void
prop_object_retain(prop_object_t obj)
{
	struct _prop_object *po = (struct _prop_object *)obj;
	uint32_t ncnt = atomic_inc_32_nv(&po->po_refcnt);
	KASSERT(ncnt != 0);
	(void)ncnt;
}

namespace {

// The stack cannot grow: free one chain of last entries without it. The
// collections walked stay allocated with their other entries.
void
prop_object_release_emergency(prop_object_t obj)
{
	prop_object_t parent = nullptr;
	for (;;) {
		struct _prop_object *po = (struct _prop_object *)obj;
		const struct _prop_object_type *pot = po->po_type;
		void (*unlock)(void) = pot->pot_unlock;
		if (pot->pot_lock != nullptr)
			pot->pot_lock();
		uint32_t ocnt = atomic_dec_32_nv(&po->po_refcnt) + 1;
		KASSERT(ocnt != 0);
		if (ocnt != 1) {
			if (unlock != nullptr)
				unlock();
			break;
		}
		_prop_object_free_rv_t ret = pot->pot_free(nullptr, &obj);
		if (unlock != nullptr)
			unlock();
		if (ret == _PROP_OBJECT_FREE_DONE)
			break;
		// The count went to zero but the collection stays allocated, so it gets its reference
		// back. Only the last such parent is given to pot_emergency_free below.
		atomic_inc_32(&po->po_refcnt);
		parent = po;
	}
	if (parent != nullptr)
		((struct _prop_object *)parent)->po_type->pot_emergency_free(parent);
}

} // namespace

// Drops one reference and frees the object if it was the last. When pot_free meets a nested
// object, the inner loop goes on with that child; the outer loop later pops the parent and
// releases it again, until pot_free reports that it is done.
void
prop_object_release(prop_object_t obj)
{
	struct _prop_stack stack;
	_prop_stack_init(&stack);
	do {
		do {
			struct _prop_object *po = (struct _prop_object *)obj;
			const struct _prop_object_type *pot = po->po_type;
			void (*unlock)(void) = pot->pot_unlock;
			if (pot->pot_lock != nullptr)
				pot->pot_lock();
			// The type's lock spans both the decrement and pot_free; for numbers this keeps a
			// lookup from retaining an object whose count has just reached zero.
			uint32_t ocnt = atomic_dec_32_nv(&po->po_refcnt) + 1;
			KASSERT(ocnt != 0);
			if (ocnt != 1) {
				if (unlock != nullptr)
					unlock();
				break;
			}
			_prop_object_free_rv_t ret = pot->pot_free(&stack, &obj);
			if (unlock != nullptr)
				unlock();
			if (ret == _PROP_OBJECT_FREE_DONE)
				break;
			// The object is not gone yet, so it takes back the count just dropped: its next visit
			// must again find 1 as the old count to go on freeing.
			atomic_inc_32(&po->po_refcnt);
			if (ret == _PROP_OBJECT_FREE_FAILED) {
				prop_object_release_emergency(obj);
				break;
			}
		} while (true);
	} while (_prop_stack_pop(&stack, &obj, nullptr, nullptr, nullptr));
}

prop_type_t
prop_object_type(prop_object_t obj)
{
	// Null has a type of its own, so the result of a lookup can be passed without a test, as
	// prop_dictionary_ingest does.
	if (obj == nullptr)
		return PROP_TYPE_UNKNOWN;
	return (prop_type_t)((struct _prop_object *)obj)->po_type->pot_type;
}

// Equality.

bool
prop_object_equals(prop_object_t obj1, prop_object_t obj2)
{
	return prop_object_equals_with_error(obj1, obj2, nullptr);
}

// Compares two objects in depth; neither may be null. False with *stop set means that the stack
// could not grow and the answer is unknown, false with *stop clear that a difference was found.
bool
prop_object_equals_with_error(prop_object_t obj1, prop_object_t obj2, bool *stop)
{
	struct _prop_stack stack;
	void *stored1, *stored2;
	prop_object_t next1, next2;
	_prop_object_equals_rv_t ret;

	_prop_stack_init(&stack);
	if (stop != nullptr)
		*stop = false;

 continue_subtree:
	// Null stored words mark a fresh pair. A resumed pair gets back the words its pot_equals left,
	// so it can go on from where it stopped.
	stored1 = stored2 = nullptr;
	if (((struct _prop_object *)obj1)->po_type !=
	    ((struct _prop_object *)obj2)->po_type)
		goto finish;

 continue_compare:
	ret = ((struct _prop_object *)obj1)->po_type->pot_equals(obj1, obj2,
	    &stored1, &stored2, &next1, &next2);
	if (ret == _PROP_OBJECT_EQUALS_FALSE)
		goto finish;
	if (ret == _PROP_OBJECT_EQUALS_TRUE) {
		if (!_prop_stack_pop(&stack, &obj1, &obj2, &stored1, &stored2))
			return true;
		goto continue_compare;
	}
	if (!_prop_stack_push(&stack, obj1, obj2, stored1, stored2)) {
		if (stop != nullptr)
			*stop = true;
		// obj1 still holds the locks of this pair.
		((struct _prop_object *)obj1)->po_type->pot_equals_finish(obj1, obj2);
		goto finish;
	}
	obj1 = next1;
	obj2 = next2;
	goto continue_subtree;

 finish:
	// Pairs still on the stack are halfway through, so each gets pot_equals_finish to let go of
	// its locks. A pair found unequal is not on the stack and gets no such call here.
	while (_prop_stack_pop(&stack, &obj1, &obj2, nullptr, nullptr)) {
		const struct _prop_object_type *pot =
		    ((struct _prop_object *)obj1)->po_type;
		pot->pot_equals_finish(obj1, obj2);
	}
	return false;
}

// Iterators.

prop_object_t
prop_object_iterator_next(prop_object_iterator_t pi)
{
	return pi->pi_next_object(pi);
}

void
prop_object_iterator_reset(prop_object_iterator_t pi)
{
	pi->pi_reset(pi);
}

void
prop_object_iterator_release(prop_object_iterator_t pi)
{
	// The iterator holds a reference on its collection, which is dropped before the iterator
	// itself is freed.
	prop_object_release(pi->pi_obj);
	free(pi, M_TEMP);
}

// Writing.

constexpr size_t BUF_EXPAND = 256;
constexpr char PLIST_DTD_URL[] = "http://www.apple.com/DTDs/PropertyList-1.0.dtd";

bool
_prop_object_externalize_append_char(prop_extctx_t ctx, unsigned char c)
{
	// The buffer grows in steps of 256 bytes. When realloc fails, the old buffer stays valid in
	// the context, and _prop_object_externalize frees it.
	if (ctx->poec_len == ctx->poec_capacity) {
		char *nbuf = (char *)realloc(ctx->poec_buf,
		    ctx->poec_capacity + BUF_EXPAND, M_TEMP, M_NOWAIT);
		if (nbuf == nullptr)
			return false;
		ctx->poec_buf = nbuf;
		ctx->poec_capacity += BUF_EXPAND;
	}
	ctx->poec_buf[ctx->poec_len++] = (char)c;
	return true;
}

bool
_prop_object_externalize_append_cstring(prop_extctx_t ctx, const char *cp)
{
	for (; *cp != '\0'; cp++)
		if (!_prop_object_externalize_append_char(ctx, (unsigned char)*cp))
			return false;
	return true;
}

// Writes text with the three markup characters escaped, so a<b grows from 3 characters to 6.
// Quotes go out as they are, though the reader also accepts the escaped forms of both.
bool
_prop_object_externalize_append_encoded_cstring(prop_extctx_t ctx, const char *cp)
{
	for (; *cp != '\0'; cp++) {
		bool ok;
		switch (*cp) {
		case '<':
			ok = _prop_object_externalize_append_cstring(ctx, "&lt;");
			break;
		case '>':
			ok = _prop_object_externalize_append_cstring(ctx, "&gt;");
			break;
		case '&':
			ok = _prop_object_externalize_append_cstring(ctx, "&amp;");
			break;
		default:
			ok = _prop_object_externalize_append_char(ctx, (unsigned char)*cp);
			break;
		}
		if (!ok)
			return false;
	}
	return true;
}

bool
_prop_object_externalize_indent(prop_extctx_t ctx)
{
	for (unsigned int i = 0; i < ctx->poec_depth; i++)
		if (!_prop_object_externalize_append_char(ctx, '\t'))
			return false;
	return true;
}

// Ends without a newline so that a value can follow on the same line, as a number's does; the end
// tag adds the newline and is not indented.
bool
_prop_object_externalize_start_tag(prop_extctx_t ctx, const char *tag)
{
	return _prop_object_externalize_indent(ctx) &&
	    _prop_object_externalize_append_char(ctx, '<') &&
	    _prop_object_externalize_append_cstring(ctx, tag) &&
	    _prop_object_externalize_append_char(ctx, '>');
}

bool
_prop_object_externalize_end_tag(prop_extctx_t ctx, const char *tag)
{
	return _prop_object_externalize_append_cstring(ctx, "</") &&
	    _prop_object_externalize_append_cstring(ctx, tag) &&
	    _prop_object_externalize_append_cstring(ctx, ">\n");
}

bool
_prop_object_externalize_empty_tag(prop_extctx_t ctx, const char *tag)
{
	return _prop_object_externalize_indent(ctx) &&
	    _prop_object_externalize_append_char(ctx, '<') &&
	    _prop_object_externalize_append_cstring(ctx, tag) &&
	    _prop_object_externalize_append_cstring(ctx, "/>\n");
}

bool
_prop_object_externalize_header(prop_extctx_t ctx)
{
	return _prop_object_externalize_append_cstring(ctx,
	    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") &&
	    _prop_object_externalize_append_cstring(ctx,
	    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"") &&
	    _prop_object_externalize_append_cstring(ctx, PLIST_DTD_URL) &&
	    _prop_object_externalize_append_cstring(ctx, "\">\n") &&
	    _prop_object_externalize_start_tag(ctx, "plist version=\"1.0\"") &&
	    _prop_object_externalize_append_char(ctx, '\n');
}

bool
_prop_object_externalize_footer(prop_extctx_t ctx)
{
	// The terminator makes the buffer a C string, which _prop_object_copyout measures with strlen.
	return _prop_object_externalize_end_tag(ctx, "plist") &&
	    _prop_object_externalize_append_char(ctx, '\0');
}

prop_extctx_t
_prop_object_externalize_context_alloc(void)
{
	auto *ctx = (prop_extctx_t)malloc(sizeof(struct _prop_object_externalize_context), M_TEMP, M_NOWAIT);
	if (ctx == nullptr)
		return nullptr;
	ctx->poec_buf = (char *)malloc(BUF_EXPAND, M_TEMP, M_NOWAIT);
	if (ctx->poec_buf == nullptr) {
		free(ctx, M_TEMP);
		return nullptr;
	}
	ctx->poec_capacity = BUF_EXPAND;
	ctx->poec_len = 0;
	ctx->poec_depth = 0;
	return ctx;
}

void
_prop_object_externalize_context_free(prop_extctx_t ctx)
{
	// Leaves poec_buf alone: by now it belongs to the caller or has been freed.
	free(ctx, M_TEMP);
}

namespace {

// Writes obj and everything below it with the explicit stack, so that the
// depth of a list costs heap frames, not kernel stack.
bool
prop_object_externalize_tree(prop_extctx_t ctx, prop_object_t obj)
{
	struct _prop_stack stack;
	uintptr_t pos = 0;
	prop_object_t next;
	void *w;

	_prop_stack_init(&stack);
	for (;;) {
		const struct _prop_object_type *pot =
		    ((struct _prop_object *)obj)->po_type;
		_prop_object_extern_rv_t ret = pot->pot_extern(ctx, obj, &pos, &next);
		if (ret == _PROP_OBJECT_EXTERN_FAILED)
			break;
		if (ret == _PROP_OBJECT_EXTERN_RECURSE) {
			if (!_prop_stack_push(&stack, obj, (void *)pos, nullptr, nullptr)) {
				// This parent did not get onto the stack, so the unwinding below would miss it.
				pot->pot_extern_finish(obj);
				break;
			}
			obj = next;
			pos = 0;
			continue;
		}
		if (!_prop_stack_pop(&stack, &obj, &w, nullptr, nullptr))
			return true;
		pos = (uintptr_t)w;
	}
	while (_prop_stack_pop(&stack, &obj, nullptr, nullptr, nullptr))
		((struct _prop_object *)obj)->po_type->pot_extern_finish(obj);
	return false;
}

} // namespace

char *
_prop_object_externalize(prop_object_t obj)
{
	prop_extctx_t ctx = _prop_object_externalize_context_alloc();
	if (ctx == nullptr)
		return nullptr;
	char *buf = nullptr;
	if (_prop_object_externalize_header(ctx) &&
	    prop_object_externalize_tree(ctx, obj) &&
	    _prop_object_externalize_footer(ctx))
		buf = ctx->poec_buf;
	else
		free(ctx->poec_buf, M_TEMP);
	_prop_object_externalize_context_free(ctx);
	return buf;
}

// Reading.

namespace {

inline bool
xml_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *
skip_space(const char *cp)
{
	while (xml_space(*cp))
		cp++;
	return cp;
}

bool
match_prefix(const char *cp, const char *prefix)
{
	size_t n = strlen(prefix);
	return strncmp(cp, prefix, n) == 0;
}

// Just past the next occurrence of s, or NULL at the end of the text.
const char *
skip_past(const char *cp, const char *s)
{
	const char *p = strstr(cp, s);
	return p == nullptr ? nullptr : p + strlen(s);
}

struct prop_internalizer {
	const char *name;
	prop_object_internalizer_t intern;
};

constexpr prop_internalizer internalizer_table[] = {
	{"array", _prop_array_internalize},
	{"true", _prop_bool_internalize},
	{"false", _prop_bool_internalize},
	{"data", _prop_data_internalize},
	{"dict", _prop_dictionary_internalize},
	{"integer", _prop_number_internalize},
	{"string", _prop_string_internalize},
	{nullptr, nullptr},
};

} // namespace

bool
_prop_object_internalize_match(const char *str1, size_t len1, const char *str2,
    size_t len2)
{
	return len1 == len2 && memcmp(str1, str2, len1) == 0;
}

// Reads one tag at the cursor and describes it in the context by pointers into the text. White
// space and, unless an end tag is wanted, comments are skipped first. A null tag accepts any name.
// On failure poic_cp has not moved past the tag, so a caller can try another one at the same
// place, but other fields may already have changed.
bool
_prop_object_internalize_find_tag(prop_intctx_t ctx, const char *tag,
    _prop_tag_type_t type)
{
	const char *cp;
	size_t taglen = tag != nullptr ? strlen(tag) : 0;

 start_over:
	cp = skip_space(ctx->poic_cp);
	if (*cp != '<')
		return false;
	ctx->poic_tag_start = cp++;
	if (*cp == '!') {
		if (cp[1] != '-' || cp[2] != '-')
			return false;
		if (type == _PROP_TAG_TYPE_END)
			return false;
		cp = skip_past(cp + 3, "-->");
		if (cp == nullptr)
			return false;
		ctx->poic_cp = cp;
		goto start_over;
	}
	if (*cp == '/') {
		if (type != _PROP_TAG_TYPE_END && type != _PROP_TAG_TYPE_EITHER)
			return false;
		cp++;
		ctx->poic_tag_type = _PROP_TAG_TYPE_END;
	} else {
		if (type != _PROP_TAG_TYPE_START && type != _PROP_TAG_TYPE_EITHER)
			return false;
		ctx->poic_tag_type = _PROP_TAG_TYPE_START;
	}

	ctx->poic_tagname = cp;
	while (*cp != '\0' && !xml_space(*cp) && *cp != '/' && *cp != '>')
		cp++;
	if (*cp == '\0')
		return false;
	ctx->poic_tagname_len = (size_t)(cp - ctx->poic_tagname);
	if (tag != nullptr &&
	    !_prop_object_internalize_match(ctx->poic_tagname,
	    ctx->poic_tagname_len, tag, taglen))
		return false;

	// A slash after the name marks an empty element and must be followed at once by >; an end tag
	// may not have one.
	if (*cp == '/') {
		if (ctx->poic_tag_type != _PROP_TAG_TYPE_START)
			return false;
		cp++;
		if (*cp != '>')
			return false;
		ctx->poic_is_empty_element = true;
	} else {
		ctx->poic_is_empty_element = false;
	}

	// Without an attribute the fields are cleared, since they may still describe an earlier tag
	// and the internalizers test them for null.
	if (*cp == '>') {
		ctx->poic_tagattr = nullptr;
		ctx->poic_tagattr_len = 0;
		ctx->poic_tagattrval = nullptr;
		ctx->poic_tagattrval_len = 0;
		ctx->poic_cp = cp + 1;
		return true;
	}

	cp = skip_space(cp);
	if (*cp == '\0')
		return false;
	ctx->poic_tagattr = cp;
	while (*cp != '\0' && !xml_space(*cp) && *cp != '=')
		cp++;
	if (*cp == '\0')
		return false;
	ctx->poic_tagattr_len = (size_t)(cp - ctx->poic_tagattr);
	cp++;
	if (*cp != '"')
		return false;
	cp++;
	ctx->poic_tagattrval = cp;
	while (*cp != '\0' && *cp != '"')
		cp++;
	if (*cp == '\0')
		return false;
	ctx->poic_tagattrval_len = (size_t)(cp - ctx->poic_tagattrval);
	cp++;
	if (*cp != '>')
		return false;
	ctx->poic_cp = cp + 1;
	return true;
}

// Decodes character data up to the next <. With a null target it only counts, so a caller can size
// a buffer in one pass and fill it in a second. An escaped character counts as one. No terminator
// is written and poic_cp does not move; the end is handed out through cpp.
bool
_prop_object_internalize_decode_string(prop_intctx_t ctx, char *target,
    size_t targsize, size_t *sizep, const char **cpp)
{
	const char *src = ctx->poic_cp;
	size_t tarindex = 0;

	for (;;) {
		char c = *src;
		if (c == '\0')
			return false;
		if (c == '<')
			break;
		if (c == '&') {
			if (match_prefix(src, "&lt;")) {
				c = '<';
				src += 4;
			} else if (match_prefix(src, "&gt;")) {
				c = '>';
				src += 4;
			} else if (match_prefix(src, "&amp;")) {
				c = '&';
				src += 5;
			} else if (match_prefix(src, "&apos;")) {
				c = '\'';
				src += 6;
			} else if (match_prefix(src, "&quot;")) {
				c = '"';
				src += 6;
			} else {
				return false;
			}
		} else {
			src++;
		}
		if (target != nullptr) {
			if (tarindex >= targsize)
				return false;
			target[tarindex] = c;
		}
		tarindex++;
	}
	if (sizep != nullptr)
		*sizep = tarindex;
	if (cpp != nullptr)
		*cpp = src;
	return true;
}

// Starts a reader at the first tag after the prologue. The text is not copied, so it must outlive
// the context.
prop_intctx_t
_prop_object_internalize_context_alloc(const char *xml)
{
	auto *ctx = (prop_intctx_t)malloc(sizeof(struct _prop_object_internalize_context), M_TEMP, M_NOWAIT | M_ZERO);
	if (ctx == nullptr)
		return nullptr;
	ctx->poic_xml = ctx->poic_cp = xml;

	// Skip the XML declaration, the document type and comments.
	for (;;) {
		xml = skip_space(xml);
		if (*xml != '<')
			goto bad;
		if (match_prefix(xml, "<?xml ") || match_prefix(xml, "<!DOCTYPE plist")) {
			xml = skip_past(xml, ">");
			if (xml == nullptr)
				goto bad;
			continue;
		}
		if (match_prefix(xml, "<!--")) {
			xml = skip_past(xml + 4, "-->");
			if (xml == nullptr)
				goto bad;
			continue;
		}
		break;
	}
	ctx->poic_cp = xml;
	return ctx;
 bad:
	free(ctx, M_TEMP);
	return nullptr;
}

void
_prop_object_internalize_context_free(prop_intctx_t ctx)
{
	free(ctx, M_TEMP);
}

// Builds the object whose start tag was just read into ctx. An internalizer that returns true is
// finished, with obj null if it failed. One that returns false has a continuation waiting on the
// stack and the next child's tag in ctx, ready for match_start.
prop_object_t
_prop_object_internalize_by_tag(prop_intctx_t ctx)
{
	struct _prop_stack stack;
	prop_object_t obj, parent_obj;
	void *data, *iter;
	prop_object_internalizer_continue_t iter_func;

	_prop_stack_init(&stack);

 match_start:
	for (const prop_internalizer *pi = internalizer_table;; pi++) {
		if (pi->name == nullptr) {
			// An unknown tag ends the whole read: each waiting continuation is called with a null
			// child, its chance to dispose of its collection.
			while (_prop_stack_pop(&stack, &obj, &iter, &data, nullptr)) {
				iter_func = (prop_object_internalizer_continue_t)iter;
				(*iter_func)(&stack, &obj, ctx, data, nullptr);
			}
			return nullptr;
		}
		if (_prop_tag_is(ctx, pi->name)) {
			obj = nullptr;
			if (!pi->intern(&stack, &obj, ctx))
				goto match_start;
			break;
		}
	}

	parent_obj = obj;
	// Hands the finished child to the collection waiting for it. True means that this collection
	// is settled and becomes the child of the next one on the stack; false means that another
	// child follows. The null of a failed child is passed up the same way.
	while (_prop_stack_pop(&stack, &parent_obj, &iter, &data, nullptr)) {
		iter_func = (prop_object_internalizer_continue_t)iter;
		if (!(*iter_func)(&stack, &parent_obj, ctx, data, obj))
			goto match_start;
		obj = parent_obj;
	}
	return parent_obj;
}

prop_object_t
_prop_generic_internalize(const char *xml, const char *master_tag)
{
	prop_object_t obj = nullptr;
	prop_intctx_t ctx = _prop_object_internalize_context_alloc(xml);
	if (ctx == nullptr)
		return nullptr;

	if (!_prop_object_internalize_find_tag(ctx, "plist", _PROP_TAG_TYPE_START))
		goto out;
	if (ctx->poic_is_empty_element)
		goto out;
	// The attribute may be absent, but if present it must be named version; its value is not
	// looked at.
	if (ctx->poic_tagattr != nullptr &&
	    !_prop_object_internalize_match(ctx->poic_tagattr,
	    ctx->poic_tagattr_len, "version", 7))
		goto out;
	if (!_prop_object_internalize_find_tag(ctx, master_tag, _PROP_TAG_TYPE_START))
		goto out;
	obj = _prop_object_internalize_by_tag(ctx);
	if (obj == nullptr)
		goto out;
	// Without the closing plist tag the text is refused, and the object already built has to be
	// released because the caller gets null instead.
	if (!_prop_object_internalize_find_tag(ctx, "plist", _PROP_TAG_TYPE_END)) {
		prop_object_release(obj);
		obj = nullptr;
	}
 out:
	_prop_object_internalize_context_free(ctx);
	return obj;
}

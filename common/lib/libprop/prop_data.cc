// Data: opaque bytes, owned or borrowed; written as base64.

#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

// pd_size bytes and the pointer to them. No function here changes the bytes once the object is
// built, so they are read without a lock. The union gives one pointer two types: mutable for a
// block the object owns and frees, const for reading and for borrowed memory.
struct _prop_data {
	struct _prop_object pd_obj;
	union {
		void *pdu_mutable;
		const void *pdu_immutable;
	} pd_un;
	size_t pd_size;
	int pd_flags;
};
#define pd_mutable pd_un.pdu_mutable
#define pd_immutable pd_un.pdu_immutable

namespace {

// Marks borrowed bytes, which their owner must keep valid as long as the object or a copy of it
// exists.
constexpr int PD_F_NOCOPY = 0x01;
// A character's position is its 6-bit value: A is 0 and / is 63.
constexpr char _prop_data_base64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char _prop_data_pad64 = '=';

_prop_object_free_rv_t _prop_data_free(prop_stack_t, prop_object_t *);
_prop_object_extern_rv_t _prop_data_externalize(prop_extctx_t, prop_object_t,
    uintptr_t *, prop_object_t *);
_prop_object_equals_rv_t _prop_data_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);

} // namespace

_PROP_POOL_INIT(_prop_data_pool, sizeof(struct _prop_data), "propdata");

const struct _prop_object_type _prop_object_type_data = {
	.pot_type = PROP_TYPE_DATA,
	.pot_free = _prop_data_free,
	.pot_emergency_free = nullptr,
	.pot_extern = _prop_data_externalize,
	.pot_equals = _prop_data_equals,
	.pot_equals_finish = nullptr,
	.pot_lock = nullptr,
	.pot_unlock = nullptr,
	.pot_extern_finish = nullptr,
};

namespace {

inline bool
prop_object_is_data(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_data);
}

_prop_object_free_rv_t
_prop_data_free(prop_stack_t stack, prop_object_t *obj)
{
	prop_data_t pd = (prop_data_t)*obj;
	// Borrowed bytes are left to their owner.
	if ((pd->pd_flags & PD_F_NOCOPY) == 0 && pd->pd_mutable != nullptr)
		free(pd->pd_mutable, M_PROP_DATA);
	_prop_object_fini(&pd->pd_obj);
	pool_put(&_prop_data_pool, pd);
	return _PROP_OBJECT_FREE_DONE;
}

_prop_object_extern_rv_t
_prop_data_externalize(prop_extctx_t ctx, prop_object_t v, uintptr_t *pos,
    prop_object_t *next)
{
	prop_data_t pd = (prop_data_t)v;

	if (pd->pd_size == 0)
		return _prop_object_externalize_empty_tag(ctx, "data") ?
		    _PROP_OBJECT_EXTERN_DONE : _PROP_OBJECT_EXTERN_FAILED;
	if (!_prop_object_externalize_start_tag(ctx, "data"))
		return _PROP_OBJECT_EXTERN_FAILED;

	const uint8_t *src = (const uint8_t *)pd->pd_immutable;
	size_t srclen = pd->pd_size;
	char out[4];
	while (srclen != 0) {
		// Each round turns up to 3 bytes into 4 characters, and the zeros fill in for bytes the
		// last group lacks. A lone 0x4d gives 0x4d >> 2 = 19, T, then its low two bits shifted up
		// = 16, Q, and two pads: TQ==.
		uint8_t in[3] = {0, 0, 0};
		size_t n = srclen < 3 ? srclen : 3;
		for (size_t i = 0; i < n; i++)
			in[i] = src[i];
		src += n;
		srclen -= n;
		out[0] = _prop_data_base64[in[0] >> 2];
		out[1] = _prop_data_base64[((in[0] & 0x03) << 4) | (in[1] >> 4)];
		out[2] = n > 1 ? _prop_data_base64[((in[1] & 0x0f) << 2) | (in[2] >> 6)] :
		    _prop_data_pad64;
		out[3] = n > 2 ? _prop_data_base64[in[2] & 0x3f] : _prop_data_pad64;
		for (char c : out)
			if (!_prop_object_externalize_append_char(ctx, (unsigned char)c))
				return _PROP_OBJECT_EXTERN_FAILED;
	}
	return _prop_object_externalize_end_tag(ctx, "data") ?
	    _PROP_OBJECT_EXTERN_DONE : _PROP_OBJECT_EXTERN_FAILED;
}

_prop_object_equals_rv_t
_prop_data_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	prop_data_t pd1 = (prop_data_t)v1, pd2 = (prop_data_t)v2;
	if (pd1 == pd2)
		return _PROP_OBJECT_EQUALS_TRUE;
	if (pd1->pd_size != pd2->pd_size)
		return _PROP_OBJECT_EQUALS_FALSE;
	// Empty data may have a NULL pointer, so memcmp is not called for it.
	if (pd1->pd_size == 0)
		return _PROP_OBJECT_EQUALS_TRUE;
	return memcmp(pd1->pd_immutable, pd2->pd_immutable, pd1->pd_size) == 0 ?
	    _PROP_OBJECT_EQUALS_TRUE : _PROP_OBJECT_EQUALS_FALSE;
}

prop_data_t
_prop_data_alloc(void)
{
	auto pd = (prop_data_t)pool_get(&_prop_data_pool, PR_WAITOK);
	if (pd == nullptr)
		return nullptr;
	_prop_object_init(&pd->pd_obj, &_prop_object_type_data);
	pd->pd_mutable = nullptr;
	pd->pd_size = 0;
	pd->pd_flags = 0;
	return pd;
}

inline bool
b64_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline int
b64_value(char c)
{
	// strchr also finds the terminating NUL, which would pass as value 64, so that character is
	// kept out.
	const char *p = c != '\0' ? strchr(_prop_data_base64, c) : nullptr;
	return p == nullptr ? -1 : (int)(p - _prop_data_base64);
}

// Decodes base64 up to the next '<' into target (NULL: only measures).
bool
_prop_data_internalize_decode(prop_intctx_t ctx, uint8_t *target, size_t targsize,
    size_t *sizep, const char **cpp)
{
	const char *src = ctx->poic_cp;
	size_t tarindex = 0;
	// The number of characters taken from the current group of four, while tarindex counts the
	// bytes completed.
	int state = 0;
	char ch;

	for (;;) {
		ch = *src++;
		if (ch == '\0')
			return false;
		if (ch == '<') {
			// Steps back so that src rests on the <, where the search for the end tag starts.
			src--;
			break;
		}
		if (b64_space(ch))
			continue;
		if (ch == _prop_data_pad64) {
			// Left in place for the padding check after the loop.
			src--;
			break;
		}
		int pos = b64_value(ch);
		if (pos < 0)
			return false;
		switch (state) {
		case 0:
			if (target != nullptr) {
				if (tarindex >= targsize)
					return false;
				// For TWFu, T is 19 and W is 22: 19 << 2 gives 76, and 22 >> 4 adds 1 in the next
				// state, making 77, the letter M.
				target[tarindex] = (uint8_t)(pos << 2);
			}
			state = 1;
			break;
		case 1:
			if (target != nullptr) {
				if (tarindex + 1 > targsize)
					return false;
				target[tarindex] |= (uint8_t)(pos >> 4);
				// The low four bits open the next byte, but only where the buffer has room for
				// one.
				if (tarindex + 1 < targsize)
					target[tarindex + 1] = (uint8_t)((pos & 0x0f) << 4);
			}
			tarindex++;
			state = 2;
			break;
		case 2:
			if (target != nullptr) {
				if (tarindex + 1 > targsize)
					return false;
				target[tarindex] |= (uint8_t)(pos >> 2);
				if (tarindex + 1 < targsize)
					target[tarindex + 1] = (uint8_t)((pos & 0x03) << 6);
			}
			tarindex++;
			state = 3;
			break;
		case 3:
			if (target != nullptr) {
				if (tarindex + 1 > targsize)
					return false;
				target[tarindex] |= (uint8_t)pos;
			}
			tarindex++;
			state = 0;
			break;
		}
	}

	if (*src == _prop_data_pad64) {
		src++;
		switch (state) {
		case 0:
		case 1:
			// One character carries 6 bits, less than a byte, so padding cannot follow it, nor a
			// complete group.
			return false;
		case 2:
			// A second pad must follow, white space allowed between.
			while (b64_space(*src))
				src++;
			if (*src++ != _prop_data_pad64)
				return false;
			[[fallthrough]];
		case 3:
			while (b64_space(*src))
				src++;
			// Past the last pad only white space may come before the next tag.
			if (*src != '<')
				return false;
			break;
		}
	} else if (state != 0) {
		// Text that stops inside a group without padding is refused.
		return false;
	}
	if (sizep != nullptr)
		*sizep = tarindex;
	if (cpp != nullptr)
		*cpp = src;
	return true;
}

} // namespace

prop_data_t
prop_data_create_data(const void *v, size_t size)
{
	// NULL is accepted only with size 0, which makes an empty object without a block.
	if (v == nullptr && size != 0)
		return nullptr;
	void *nv = nullptr;
	if (size != 0) {
		nv = malloc(size, M_PROP_DATA, M_WAITOK);
		if (nv == nullptr)
			return nullptr;
		memcpy(nv, v, size);
	}
	prop_data_t pd = _prop_data_alloc();
	if (pd == nullptr) {
		if (nv != nullptr)
			free(nv, M_PROP_DATA);
		return nullptr;
	}
	pd->pd_mutable = nv;
	pd->pd_size = size;
	return pd;
}

prop_data_t
prop_data_create_data_nocopy(const void *v, size_t size)
{
	if (v == nullptr && size != 0)
		return nullptr;
	prop_data_t pd = _prop_data_alloc();
	if (pd == nullptr)
		return nullptr;
	pd->pd_immutable = v;
	pd->pd_size = size;
	pd->pd_flags = PD_F_NOCOPY;
	return pd;
}

prop_data_t
prop_data_copy(prop_data_t opd)
{
	if (!prop_object_is_data(opd))
		return nullptr;
	// A copy of borrowed data borrows the same bytes, while a copy of owned data gets a block of
	// its own.
	if ((opd->pd_flags & PD_F_NOCOPY) != 0)
		return prop_data_create_data_nocopy(opd->pd_immutable, opd->pd_size);
	return prop_data_create_data(opd->pd_immutable, opd->pd_size);
}

size_t
prop_data_size(prop_data_t pd)
{
	if (!prop_object_is_data(pd))
		return 0;
	return pd->pd_size;
}

// Returns an M_TEMP copy that the caller must free. NULL may mean empty data, a wrong type or no
// memory; prop_data_size helps to tell them apart.
void *
prop_data_data(prop_data_t pd)
{
	if (!prop_object_is_data(pd) || pd->pd_size == 0)
		return nullptr;
	void *v = malloc(pd->pd_size, M_TEMP, M_WAITOK);
	if (v != nullptr)
		memcpy(v, pd->pd_immutable, pd->pd_size);
	return v;
}

const void *
prop_data_data_nocopy(prop_data_t pd)
{
	if (!prop_object_is_data(pd))
		return nullptr;
	// Points into the object, so it is good only while the object lives, and it is NULL for empty
	// data made by prop_data_create_data.
	return pd->pd_immutable;
}

bool
prop_data_equals(prop_data_t d1, prop_data_t d2)
{
	if (!prop_object_is_data(d1) || !prop_object_is_data(d2))
		return false;
	return prop_object_equals(d1, d2);
}

bool
prop_data_equals_data(prop_data_t pd, const void *v, size_t size)
{
	if (!prop_object_is_data(pd) || pd->pd_size != size)
		return false;
	if (size == 0)
		return true;
	return v != nullptr && memcmp(pd->pd_immutable, v, size) == 0;
}

// The writer puts empty data as an empty element, so the reader takes
// that back as empty data.
bool
_prop_data_internalize(prop_stack_t stack, prop_object_t *obj, prop_intctx_t ctx)
{
	// Data is read in a single call, so every return is true and a failure shows as *obj without a
	// new object.
	size_t len = 0, mlen;

	if (ctx->poic_is_empty_element) {
		if (ctx->poic_tagattr == nullptr)
			*obj = prop_data_create_data(nullptr, 0);
		return true;
	}
	if (ctx->poic_tagattr != nullptr) {
		if (!_prop_object_internalize_match(ctx->poic_tagattr,
		    ctx->poic_tagattr_len, "size", 4) || ctx->poic_tagattrval_len == 0)
			return true;
		const char *end;
		bool overflow;
		uint64_t v = _prop_strtou64(ctx->poic_tagattrval, &end, &overflow);
		// The number must fill the whole attribute value: 12x is refused, and so is a value led by
		// a sign or white space.
		if (overflow || end != ctx->poic_tagattrval + ctx->poic_tagattrval_len ||
		    ctx->poic_tagattrval[0] == '-' || ctx->poic_tagattrval[0] == '+' ||
		    isspace((unsigned char)ctx->poic_tagattrval[0]) || v > 0x7fffffffu)
			return true;
		len = (size_t)v;
	}
	// Measured before anything is allocated: a size attribute is only the
	// sender's claim and must not choose the allocation.
	if (!_prop_data_internalize_decode(ctx, nullptr, 0, &mlen, nullptr))
		return true;
	if (ctx->poic_tagattr == nullptr)
		len = mlen;
	else if (mlen != len)
		return true;

	// The extra byte keeps the request above zero when len is 0 and gives the decoder room for
	// leftover bits after the last full byte.
	uint8_t *buf = (uint8_t *)malloc(len + 1, M_PROP_DATA, M_WAITOK);
	if (buf == nullptr)
		return true;
	size_t alen;
	// The second pass writes the bytes and moves poic_cp on to the end tag, which must follow. The
	// measuring pass left poic_cp where it was.
	if (!_prop_data_internalize_decode(ctx, buf, len + 1, &alen, &ctx->poic_cp) ||
	    alen != len ||
	    !_prop_object_internalize_find_tag(ctx, "data", _PROP_TAG_TYPE_END)) {
		free(buf, M_PROP_DATA);
		return true;
	}
	// A start and end tag with nothing between them give the same blockless object as an empty
	// element.
	if (len == 0) {
		free(buf, M_PROP_DATA);
		*obj = prop_data_create_data(nullptr, 0);
		return true;
	}
	prop_data_t pd = _prop_data_alloc();
	if (pd == nullptr) {
		free(buf, M_PROP_DATA);
		return true;
	}
	// The object takes over buf, and _prop_data_free frees it later.
	pd->pd_mutable = buf;
	pd->pd_size = len;
	*obj = pd;
	return true;
}

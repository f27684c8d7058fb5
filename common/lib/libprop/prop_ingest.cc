// Rule-driven reading of a dictionary.

#include "sys/param.h"
#include "sys/systm.h"
#include "common/lib/libprop/prop_object_impl.h"

// Checks the entries of a dictionary against a table of rules and passes them to the rules'
// handlers, stopping at the first failure. The context carries the caller's private pointer to the
// handlers and holds the key, type and error of the rule last tried, so the accessors can explain
// a failure after prop_dictionary_ingest returns false.
struct _prop_ingest_context {
	prop_ingest_error_t pic_error;
	prop_type_t pic_type;
	const char *pic_key;
	void *pic_private;
};

prop_ingest_context_t
prop_ingest_context_alloc(void *xprivate)
{
	auto ctx = (prop_ingest_context_t)malloc(sizeof(struct _prop_ingest_context),
	    M_TEMP, M_WAITOK);
	if (ctx == nullptr)
		return nullptr;
	ctx->pic_error = PROP_INGEST_ERROR_NO_ERROR;
	ctx->pic_type = PROP_TYPE_UNKNOWN;
	ctx->pic_key = nullptr;
	ctx->pic_private = xprivate;
	return ctx;
}

void
prop_ingest_context_free(prop_ingest_context_t ctx)
{
	free(ctx, M_TEMP);
}

prop_ingest_error_t
prop_ingest_context_error(prop_ingest_context_t ctx)
{
	return ctx->pic_error;
}

prop_type_t
prop_ingest_context_type(prop_ingest_context_t ctx)
{
	return ctx->pic_type;
}

const char *
prop_ingest_context_key(prop_ingest_context_t ctx)
{
	return ctx->pic_key;
}

void *
prop_ingest_context_private(prop_ingest_context_t ctx)
{
	return ctx->pic_private;
}

bool
prop_dictionary_ingest(prop_dictionary_t dict, const struct prop_ingest_table *rules,
    prop_ingest_context_t ctx)
{
	ctx->pic_error = PROP_INGEST_ERROR_NO_ERROR;
	for (const struct prop_ingest_table *pit = rules; pit->pit_key != nullptr; pit++) {
		ctx->pic_key = pit->pit_key;
		prop_object_t obj = prop_dictionary_get(dict, pit->pit_key);
		ctx->pic_type = prop_object_type(obj);
		// PROP_TYPE_UNKNOWN in a rule accepts a value of any type.
		if (obj != nullptr && pit->pit_type != PROP_TYPE_UNKNOWN &&
		    ctx->pic_type != pit->pit_type) {
			ctx->pic_error = PROP_INGEST_ERROR_WRONG_TYPE;
			return false;
		}
		// A missing optional key still reaches its handler, with a null object and pic_type
		// PROP_TYPE_UNKNOWN, so the handler of an optional rule must accept null.
		if (obj == nullptr && (pit->pit_flags & PROP_INGEST_FLAG_OPTIONAL) == 0) {
			ctx->pic_error = PROP_INGEST_ERROR_NO_KEY;
			return false;
		}
		if (!pit->pit_handler(ctx, obj)) {
			ctx->pic_error = PROP_INGEST_ERROR_HANDLER_FAILED;
			return false;
		}
	}
	return true;
}

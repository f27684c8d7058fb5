// The kernel side of the XML reader's fuzz target: every input is read
// as a dictionary and as an array; what is accepted must write, read back
// equal and write again the same, and nothing may stay allocated.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "tests/common/lib/libprop/prop_fixture.h"
#include "tests/common/lib/libprop/fuzz/prop_xml_fuzz.h"

namespace {

// Through the machine, which prints the message and aborts: the fuzzer
// then keeps the input.
void
fault(const char *what)
{
	hw_test_fail(__FILE__, __LINE__, what);
	panic("prop fuzz: %s", what);
}

prop_object_t
internalize(bool dict, const char *text)
{
	if (dict)
		return prop_dictionary_internalize(text);
	return prop_array_internalize(text);
}

char *
externalize(bool dict, prop_object_t o)
{
	if (dict)
		return prop_dictionary_externalize((prop_dictionary_t)o);
	return prop_array_externalize((prop_array_t)o);
}

void
round_trip(bool dict, const char *text)
{
	prop_object_t o1 = internalize(dict, text);
	if (o1 == nullptr)
		return;
	char *t1 = externalize(dict, o1);
	if (t1 == nullptr)
		fault("an accepted list cannot be written");
	prop_object_t o2 = internalize(dict, t1);
	if (o2 == nullptr)
		fault("what was written is refused");
	if (!prop_object_equals(o1, o2))
		fault("read back unequal");
	char *t2 = externalize(dict, o2);
	if (t2 == nullptr || strcmp(t1, t2) != 0)
		fault("written differently the second time");
	free(t1, M_TEMP);
	free(t2, M_TEMP);
	prop_object_release(o2);
	prop_object_release(o1);
}

} // namespace

void
prop_xml_fuzz_init(void)
{
	prop_fixture_boot();
	prop_fixture_init();
}

void
prop_xml_fuzz_one(const char *text)
{
	round_trip(true, text);
	round_trip(false, text);
	unsigned int out = prop_fixture_items_out();
	if (out != 0)
		fault("items leaked");
}

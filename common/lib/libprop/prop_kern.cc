// The library in the kernel: its pools, and property lists copied in and
// out of user space as XML text.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

// Sets up the library's pools in an init step and moves arrays and dictionaries across the user
// boundary as XML text. Inward, the text is copied into a terminated kernel buffer and parsed.
// Outward, it is written to a kernel buffer, copied into a new user mapping and described in the
// prop_xml_ref. The mapping is made through prop_copyout_vmops, whose initial entries refuse, so
// copyout fails with EOPNOTSUPP until others are put there.
__link_set_decl(prop_linkpools, const struct prop_pool_init);

// Largest text accepted from a program: at this value 65536 bytes pass and 65537 give E2BIG.
size_t prop_object_copyin_limit = 65536;

namespace {

// Direction bits of an ioctl command: the argument structure is copied in from the program only
// with IOC_IN and back out only with IOC_OUT, so the _ioctl variants return EFAULT without the bit
// they need.
constexpr u_long IOC_OUT = 0x40000000UL;
constexpr u_long IOC_IN = 0x80000000UL;

int
prop_copyout_vm_absent_map(vsize_t size, vaddr_t *uva)
{
	return EOPNOTSUPP;
}

void
prop_copyout_vm_absent_unmap(vaddr_t uva, vsize_t size)
{
}

} // namespace

struct prop_copyout_vmops prop_copyout_vmops = {
	.pcv_map = prop_copyout_vm_absent_map,
	.pcv_unmap = prop_copyout_vm_absent_unmap,
};

void
prop_kern_init(void)
{
	const struct prop_pool_init *const *pi;
	__link_set_foreach(pi, prop_linkpools)
		pool_init((*pi)->pp, (*pi)->size, 0, 0, 0, (*pi)->wchan,
		    &pool_allocator_nointr, IPL_NONE);
}
INIT_STEP(prop_kern_init);

namespace {

int
_prop_object_copyin(const struct prop_xml_ref *pref, prop_type_t type,
    prop_object_t *objp)
{
	size_t len = pref->pxr_length;

	// Refused before anything is allocated: the length is the user's.
	if (len > prop_object_copyin_limit)
		return E2BIG;
	// One byte more than the text, for the terminator the parser stops at; the program's text need
	// not carry one.
	char *buf = (char *)malloc(len + 1, M_TEMP, M_NOWAIT);
	if (buf == nullptr)
		return ENOMEM;
	int error = copyin((const void *)(uintptr_t)pref->pxr_text, buf, len);
	if (error != 0) {
		free(buf, M_TEMP);
		return error;
	}
	buf[len] = '\0';
	prop_object_t obj;
	if (type == PROP_TYPE_ARRAY)
		obj = prop_array_internalize(buf);
	else
		obj = prop_dictionary_internalize(buf);
	free(buf, M_TEMP);
	// Any parse failure is reported as EIO, and *objp stays untouched.
	if (obj == nullptr)
		return EIO;
	*objp = obj;
	return 0;
}

int
_prop_object_copyout(struct prop_xml_ref *pref, prop_object_t obj)
{
	char *buf;
	switch (prop_object_type(obj)) {
	case PROP_TYPE_ARRAY:
		buf = prop_array_externalize((prop_array_t)obj);
		break;
	case PROP_TYPE_DICTIONARY:
		buf = prop_dictionary_externalize((prop_dictionary_t)obj);
		break;
	default:
		return ENOTSUP;
	}
	if (buf == nullptr)
		return ENOMEM;

	size_t len = strlen(buf);
	// The terminator is mapped and counted too: text of 5000 characters takes 5001 bytes, which
	// rounds to 8192 when a page is 4096, and pxr_length becomes 5001.
	vsize_t size = round_page(len + 1);
	vaddr_t uva;
	int error = prop_copyout_vmops.pcv_map(size, &uva);
	if (error == 0) {
		error = copyout(buf, (void *)uva, len + 1);
		if (error == 0) {
			pref->pxr_text = (uint32_t)uva;
			pref->pxr_length = (uint32_t)(len + 1);
		} else {
			// The program never learns of the mapping: take it back.
			prop_copyout_vmops.pcv_unmap(uva, size);
		}
	}
	free(buf, M_TEMP);
	return error;
}

} // namespace

int
prop_dictionary_copyin(const struct prop_xml_ref *pref, prop_dictionary_t *dictp)
{
	return _prop_object_copyin(pref, PROP_TYPE_DICTIONARY, (prop_object_t *)dictp);
}

int
prop_array_copyin(const struct prop_xml_ref *pref, prop_array_t *arrayp)
{
	return _prop_object_copyin(pref, PROP_TYPE_ARRAY, (prop_object_t *)arrayp);
}

int
prop_dictionary_copyin_ioctl(const struct prop_xml_ref *pref, u_long cmd,
    prop_dictionary_t *dictp)
{
	if ((cmd & IOC_IN) == 0)
		return EFAULT;
	return prop_dictionary_copyin(pref, dictp);
}

int
prop_array_copyin_ioctl(const struct prop_xml_ref *pref, u_long cmd,
    prop_array_t *arrayp)
{
	if ((cmd & IOC_IN) == 0)
		return EFAULT;
	return prop_array_copyin(pref, arrayp);
}

int
prop_dictionary_copyout(struct prop_xml_ref *pref, prop_dictionary_t dict)
{
	return _prop_object_copyout(pref, dict);
}

int
prop_array_copyout(struct prop_xml_ref *pref, prop_array_t array)
{
	return _prop_object_copyout(pref, array);
}

int
prop_dictionary_copyout_ioctl(struct prop_xml_ref *pref, u_long cmd,
    prop_dictionary_t dict)
{
	if ((cmd & IOC_OUT) == 0)
		return EFAULT;
	return prop_dictionary_copyout(pref, dict);
}

int
prop_array_copyout_ioctl(struct prop_xml_ref *pref, u_long cmd, prop_array_t array)
{
	if ((cmd & IOC_OUT) == 0)
		return EFAULT;
	return prop_array_copyout(pref, array);
}

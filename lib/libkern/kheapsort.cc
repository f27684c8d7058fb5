// Heap sort in place, with one element of caller storage and no allocation.

#include "lib/libkern/libkern.h"

static inline void
elem_swap(uint8_t *a, uint8_t *b, size_t size)
{
	for (size_t i = 0; i < size; i++) {
		uint8_t t = a[i];
		a[i] = b[i];
		b[i] = t;
	}
}

int
kheapsort(void *vbase, size_t nmemb, size_t size,
    int (*compar)(const void *, const void *), void *k)
{
	if (nmemb <= 1)
		return 0;
	if (size == 0)
		return -1;

	// Elements are numbered from 1: base + i * size is element i.
	uint8_t *base = (uint8_t *)vbase - size;
	auto at = [&](size_t i) { return base + i * size; };

	for (size_t l = nmemb / 2; l >= 1; l--) {
		for (size_t par = l, child; (child = par * 2) <= nmemb; par = child) {
			if (child < nmemb && compar(at(child), at(child + 1)) < 0)
				child++;
			if (compar(at(child), at(par)) <= 0)
				break;
			elem_swap(at(child), at(par), size);
		}
	}

	// Move the root to the end, sink the hole to a leaf along the larger
	// children, then let the saved last element climb back up: fewer
	// comparisons than a plain sift-down.
	while (nmemb > 1) {
		memcpy(k, at(nmemb), size);
		memcpy(at(nmemb), at(1), size);
		nmemb--;

		size_t par = 1, child;
		while ((child = par * 2) <= nmemb) {
			if (child < nmemb && compar(at(child), at(child + 1)) < 0)
				child++;
			memcpy(at(par), at(child), size);
			par = child;
		}
		for (;;) {
			child = par;
			par = child / 2;
			if (child == 1 || compar(k, at(par)) < 0) {
				memcpy(at(child), k, size);
				break;
			}
			memcpy(at(child), at(par), size);
		}
	}
	return 0;
}

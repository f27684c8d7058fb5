// Two-dimensional tables of 32-bit cells: a row of pointers, then one
// zeroed row of cells each.

#include "dev/raidframe/rf_dag.h"
#include "sys/types.h"
#include "sys/kmem.h"

int32_t **
rf_make_2d_array(int rows, int cols, AllocList *list)
{
	auto **t = (int32_t **)kmem_zalloc((size_t)rows * sizeof(int32_t *), KM_SLEEP);
	if (list != nullptr)
		rf_real_AddToAllocList(list, t, (size_t)rows * sizeof(int32_t *), RF_ALLOC_PLAIN);
	for (int i = 0; i < rows; i++) {
		t[i] = (int32_t *)kmem_zalloc((size_t)cols * sizeof(int32_t), KM_SLEEP);
		if (list != nullptr)
			rf_real_AddToAllocList(list, t[i], (size_t)cols * sizeof(int32_t),
			    RF_ALLOC_PLAIN);
	}
	return t;
}

// For a table made without an allocation list.
void
rf_free_2d_array(int32_t **t, int rows, int cols)
{
	if (t == nullptr)
		return;
	for (int i = 0; i < rows; i++)
		kmem_free(t[i], (size_t)cols * sizeof(int32_t));
	kmem_free(t, (size_t)rows * sizeof(int32_t *));
}

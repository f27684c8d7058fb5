// The host's ordered map as a reference for the red-black tree test.
// Builtin types only: this header is read by both worlds.
#ifndef _TESTS_LIB_LIBKERN_RB_MODEL_H_
#define _TESTS_LIB_LIBKERN_RB_MODEL_H_

void	rbmodel_reset(void);
int	rbmodel_insert(long long key);		// 1 when newly inserted
int	rbmodel_remove(long long key);		// 1 when it was present
int	rbmodel_find(long long key);
int	rbmodel_geq(long long key, long long *found);
int	rbmodel_leq(long long key, long long *found);
long long rbmodel_size(void);
// 1 when keys[0..n) is exactly the map's contents in order.
int	rbmodel_same(const long long *keys, long long n);

#endif

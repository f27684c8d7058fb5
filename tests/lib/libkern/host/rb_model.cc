/*
 * Keeps one file-wide std::map used as an ordered set of keys, the expected state that a tree
 * under test is compared with. Its contents last from call to call until rbmodel_reset empties it.
 */
#include "tests/lib/libkern/rb_model.h"

#include <map>

static std::map<long long, int> model;

void rbmodel_reset(void) { model.clear(); }
int rbmodel_insert(long long key) { return model.emplace(key, 0).second ? 1 : 0; }
int rbmodel_remove(long long key) { return model.erase(key) ? 1 : 0; }
int rbmodel_find(long long key) { return model.count(key) ? 1 : 0; }
long long rbmodel_size(void) { return (long long)model.size(); }

int rbmodel_geq(long long key, long long *found)
{
	auto it = model.lower_bound(key);
	if (it == model.end())
		return 0;
	*found = it->first;
	return 1;
}

int rbmodel_leq(long long key, long long *found)
{
	// upper_bound lands on the first key above the probe, so the entry before it is the largest
	// key not above: with 10 and 20 stored, 15 gives 10.
	auto it = model.upper_bound(key);
	if (it == model.begin())
		return 0;
	*found = (--it)->first;
	return 1;
}

int rbmodel_same(const long long *keys, long long n)
{
	if ((long long)model.size() != n)
		return 0;
	long long i = 0;
	for (const auto &kv : model)
		if (kv.first != keys[i++])
			return 0;
	return 1;
}

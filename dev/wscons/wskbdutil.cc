// Keymaps built from compact descriptions, single entries looked up
// without a map, upper-casing, and compose sequences.

#include "dev/wscons/wskbd_compose.h"
#include "dev/wscons/wsksymvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/systm.h"

namespace {

constexpr int MAX_DEPTH = 10;
constexpr int NCOMPOSE = sizeof(compose_pairs) / sizeof(compose_pairs[0]);

// Sorted copy of the compose pairs, made on first use.
keysym_t compose_tab[NCOMPOSE][3];
bool compose_tab_inorder;

bool
compose_less(const keysym_t *a, const keysym_t *b)
{
	return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
}

void
compose_sort(void)
{
	for (int i = 0; i < NCOMPOSE; i++)
		for (int k = 0; k < 3; k++)
			compose_tab[i][k] = compose_pairs[i][k];
	for (int i = 1; i < NCOMPOSE; i++) {
		keysym_t t[3] = {compose_tab[i][0], compose_tab[i][1], compose_tab[i][2]};
		int j = i;
		for (; j > 0 && compose_less(t, compose_tab[j - 1]); j--)
			for (int k = 0; k < 3; k++)
				compose_tab[j][k] = compose_tab[j - 1][k];
		for (int k = 0; k < 3; k++)
			compose_tab[j][k] = t[k];
	}
	compose_tab_inorder = true;
}

const struct wscons_keydesc *
find_desc(const struct wscons_keydesc *table, kbd_t name)
{
	for (; table->map_size > 0; table++)
		if (table->name == name)
			return table;
	return nullptr;
}

// The symbols after a key's marker (and its command): up to the next marker.
int
count_syms(const keysym_t *p, int left)
{
	int n = 0;
	while (n < left && !KS_IS_KEYCODE(p[n]))
		n++;
	return n;
}

} // namespace

keysym_t
ksym_upcase(keysym_t ks)
{
	if (ks >= 'a' && ks <= 'z')
		return (keysym_t)(ks - 'a' + 'A');
	if (ks >= 0xe0 && ks <= 0xfe && ks != 0xf7)
		return (keysym_t)(ks - 0x20);
	if (ks >= KS_f1 && ks <= KS_f20)
		return (keysym_t)(ks + 0x40);
	return ks;
}

void
fillmapentry(const keysym_t *kp, int len, struct wscons_keymap *m)
{
	switch (len) {
	case 0:
		m->group1[0] = m->group1[1] = m->group2[0] = m->group2[1] = KS_voidSymbol;
		break;
	case 1:
		m->group1[0] = m->group2[0] = kp[0];
		m->group1[1] = m->group2[1] = ksym_upcase(kp[0]);
		break;
	case 2:
		m->group1[0] = m->group2[0] = kp[0];
		m->group1[1] = m->group2[1] = kp[1];
		break;
	case 3:
		m->group1[0] = kp[0];
		m->group1[1] = kp[1];
		m->group2[0] = kp[2];
		m->group2[1] = ksym_upcase(kp[2]);
		break;
	case 4:
		m->group1[0] = kp[0];
		m->group1[1] = kp[1];
		m->group2[0] = kp[2];
		m->group2[1] = kp[3];
		break;
	}
}

void
wskbd_init_keymap(int newlen, struct wscons_keymap **map, int *maplen)
{
	if (newlen != *maplen) {
		if (*maplen > 0)
			kmem_free(*map, (size_t)*maplen * sizeof(**map));
		*maplen = newlen;
		*map = (struct wscons_keymap *)kmem_alloc((size_t)newlen *
		    sizeof(struct wscons_keymap), KM_SLEEP);
	}
	for (int i = 0; i < *maplen; i++) {
		struct wscons_keymap *e = &(*map)[i];
		e->command = KS_voidSymbol;
		e->group1[0] = e->group1[1] = e->group2[0] = e->group2[1] = KS_voidSymbol;
	}
}

int
wskbd_load_keymap(const struct wskbd_mapdata *mapdata, struct wscons_keymap **map, int *maplen)
{
	const struct wscons_keydesc *stack[MAX_DEPTH];
	int depth = 0;
	const kbd_t layout = mapdata->layout & ~KB_METAESC;
	for (kbd_t cur = layout; cur != 0;) {
		const struct wscons_keydesc *d = find_desc(mapdata->keydesc, cur);
		if (d == nullptr)
			return EINVAL;
		if (depth == MAX_DEPTH)
			panic("wskbd_load_keymap: %d: recursion too deep", (int)mapdata->layout);
		stack[depth++] = d;
		cur = d->base;
	}

	int len = 1;
	for (int i = 0; i < depth; i++)
		for (int j = 0; j < stack[i]->map_size; j++)
			if (KS_IS_KEYCODE(stack[i]->map[j]) && KS_VALUE(stack[i]->map[j]) + 1 > len)
				len = KS_VALUE(stack[i]->map[j]) + 1;
	wskbd_init_keymap(len, map, maplen);

	for (int i = depth - 1; i >= 0; i--) {
		const struct wscons_keydesc *d = stack[i];
		const keysym_t *kp = d->map, *end = d->map + d->map_size;
		while (kp < end) {
			if (!KS_IS_KEYCODE(*kp))
				panic("wskbd_load_keymap: %d(%d): bad entry", (int)d->name, *kp);
			struct wscons_keymap *e = &(*map)[KS_VALUE(*kp)];
			kp++;
			if (kp < end && KS_IS_CMD(*kp)) {
				e->command = *kp;
				kp++;
			}
			int n = count_syms(kp, (int)(end - kp));
			if (n > 4)
				panic("wskbd_load_keymap: %d(%d): bad entry", (int)d->name, *kp);
			fillmapentry(kp, n, e);
			kp += n;
		}
	}
	return 0;
}

void
wskbd_get_mapentry(const struct wskbd_mapdata *mapdata, int kc, struct wscons_keymap *e)
{
	e->command = KS_voidSymbol;
	e->group1[0] = e->group1[1] = e->group2[0] = e->group2[1] = KS_voidSymbol;
	const keysym_t marker = KS_KEYCODE(kc);
	for (kbd_t cur = mapdata->layout & ~KB_METAESC; cur != 0;) {
		const struct wscons_keydesc *d = find_desc(mapdata->keydesc, cur);
		if (d == nullptr)
			return;
		const keysym_t *kp = d->map, *end = d->map + d->map_size;
		for (; kp < end; kp++) {
			if (*kp != marker)
				continue;
			kp++;
			if (kp < end && KS_IS_CMD(*kp)) {
				e->command = *kp;
				kp++;
			}
			int n = count_syms(kp, (int)(end - kp));
			if (n > 4)
				panic("wskbd_get_mapentry: %d(%d): bad entry", (int)d->name, *kp);
			fillmapentry(kp, n, e);
			return;
		}
		cur = d->base;
	}
}

keysym_t
wskbd_compose_value(const keysym_t *compose_buf)
{
	if (!compose_tab_inorder)
		compose_sort();
	int lo = 0, hi = NCOMPOSE - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		if (compose_tab[mid][0] == compose_buf[0] && compose_tab[mid][1] == compose_buf[1])
			return compose_tab[mid][2];
		if (compose_less(compose_buf, compose_tab[mid]))
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return KS_voidSymbol;
}

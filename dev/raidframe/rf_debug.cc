// What the debug switches show: the states an access passes, its stripe
// maps and DAGs, and a check of a DAG's shape before it runs (a DAG whose
// edges disagree would hang or fire a node twice).

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/systm.h"

void
rf_debug_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

// State numbers index the table directly, so its entries must stay in numeric order: 0 gives
// "Quiesce", 9 gives "LastState", and both -1 and 10 give "?".
const char *
rf_StateName(int state)
{
	static const char *const names[] = {
		"Quiesce", "IncrAccessCount", "Map", "Lock", "CreateDAG", "ExecuteDAG",
		"ProcessDAG", "Cleanup", "DecrAccessCount", "LastState",
	};
	if (state < 0 || state >= (int)(sizeof(names) / sizeof(names[0])))
		return "?";
	return names[state];
}

namespace {

void
rf_print_pda(const char *what, const PhysDiskAddr *p)
{
	for (; p != nullptr; p = p->next)
		printf("    %s col %d sector %llu count %llu raid address %llu\n", what, p->column,
		    (unsigned long long)p->startSector, (unsigned long long)p->numSectors,
		    (unsigned long long)p->raidAddress);
}

} // namespace

void
rf_PrintAccessStripeMap(RaidArray *r, const AccessStripeMapHeader *hdr)
{
	printf("raid%d: stripe map of %llu stripe(s)\n", r->raidid,
	    (unsigned long long)hdr->numStripes);
	for (const AccessStripeMap *m = hdr->stripeMap; m != nullptr; m = m->next) {
		// endRaidAddress is one past the last address, hence the subtraction: a stripe entry
		// running from 0 up to 128 prints as 0-127.
		printf("  stripe %llu: raid addresses %llu-%llu, %llu unit(s), failed %d data "
		       "%d parity\n",
		    (unsigned long long)m->stripeID, (unsigned long long)m->raidAddress,
		    (unsigned long long)m->endRaidAddress - 1,
		    (unsigned long long)m->numStripeUnitsAccessed, m->numDataFailed,
		    m->numParityFailed);
		rf_print_pda("data", m->physInfo);
		rf_print_pda("parity", m->parityInfo);
	}
}

void
rf_PrintDAG(const DAGHeader *h)
{
	int n = 0;
	// Nodes are counted and printed along listNext, not along the edges, so a node that no edge
	// leads to still shows up.
	for (const DAGNode *d = h->nodes; d != nullptr; d = d->listNext)
		n++;
	printf("DAG %s: %d nodes, %d commit node(s)\n", h->creator ? h->creator : "?", n,
	    h->numCommitNodes);
	for (const DAGNode *d = h->nodes; d != nullptr; d = d->listNext) {
		printf("  node %s: status %d, %d antecedent(s), %d successor(s):", d->name,
		    d->status, d->numAntecedents, d->numSuccessors);
		for (int i = 0; i < d->numSuccessors; i++)
			printf(" %s", d->successors[i]->name);
		printf("\n");
	}
}

namespace {

inline constexpr int RF_NODE_VISITED = 0x100;

bool
rf_lists(DAGNode *const *v, int n, const DAGNode *x)
{
	for (int i = 0; i < n; i++)
		if (v[i] == x)
			return true;
	return false;
}

// Walks depth first along the successors and returns how many nodes it marked. The mark makes a
// node with several antecedents count once and ends the recursion on a cycle; the caller has to
// clear it afterwards.
int
rf_visit(DAGNode *n)
{
	if (n->nodeFlags & RF_NODE_VISITED)
		return 0;
	n->nodeFlags |= RF_NODE_VISITED;
	int c = 1;
	for (int i = 0; i < n->numSuccessors; i++)
		c += rf_visit(n->successors[i]);
	return c;
}

} // namespace

// Compares the edges of the listed nodes from both ends. A fault in one node is printed and
// counted without ending the loop, so a single run can report several.
int
rf_ValidateDAG(DAGHeader *h)
{
	int bad = 0, nodes = 0;
	const char *who = h->creator ? h->creator : "?";
	// The reachability walk starts at successors[0], so a header without exactly one usable
	// successor ends the check at once.
	if (h->numSuccessors != 1 || h->successors[0] == nullptr) {
		printf("Invalid DAG %s: header has %d successors\n", who, h->numSuccessors);
		return 1;
	}
	for (DAGNode *n = h->nodes; n != nullptr; n = n->listNext) {
		nodes++;
		if (n->numAntecedents > RF_MAX_ANTECEDENTS || n->numAntecedents < 0 ||
		    n->numSuccessors < 0) {
			printf("Invalid DAG %s: node %s has %d antecedents, %d successors\n", who,
			    n->name, n->numAntecedents, n->numSuccessors);
			bad++;
			continue;
		}
		if (n->status != NODE_WAIT || n->antecedentsDone != 0) {
			printf("Invalid DAG %s: node %s not ready to run (status %d, %d antecedents "
			       "done)\n",
			    who, n->name, n->status, n->antecedentsDone);
			bad++;
		}
		// If A names B as a successor but B lacks A among its antecedents, the fault is found
		// here; the loop after this one finds B naming an A that has no such edge.
		for (int i = 0; i < n->numSuccessors; i++) {
			DAGNode *s = n->successors[i];
			if (s == nullptr || s->dagHeader != h) {
				printf("Invalid DAG %s: node %s successor %d is not in the DAG\n", who,
				    n->name, i);
				bad++;
			} else if (!rf_lists(s->antecedents, s->numAntecedents, n)) {
				printf("Invalid DAG %s: node %s does not list %s as its antecedent\n",
				    who, s->name, n->name);
				bad++;
			}
		}
		for (int i = 0; i < n->numAntecedents; i++) {
			DAGNode *a = n->antecedents[i];
			if (a == nullptr || a->dagHeader != h) {
				printf("Invalid DAG %s: node %s antecedent %d is not in the DAG\n", who,
				    n->name, i);
				bad++;
			} else if (!rf_lists(a->successors, a->numSuccessors, n)) {
				printf("Invalid DAG %s: node %s does not list %s as its successor\n",
				    who, a->name, n->name);
				bad++;
			}
		}
	}
	// rf_visit follows successor pointers unchecked, so it has to wait until the loops above have
	// found none that is null or belongs to another DAG.
	if (bad == 0 && rf_validateVisitedDebug) {
		int seen = rf_visit(h->successors[0]);
		for (DAGNode *n = h->nodes; n != nullptr; n = n->listNext) {
			if (!(n->nodeFlags & RF_NODE_VISITED)) {
				printf("Invalid DAG %s: node %s cannot be reached\n", who, n->name);
				bad++;
			}
			// A mark left set would make rf_visit pass over the node, and whatever hangs below it,
			// at the next check.
			n->nodeFlags &= ~RF_NODE_VISITED;
		}
		// With each listed node reached, a difference means the edges lead to a node missing from
		// the list, such as 6 reached of 5.
		if (seen != nodes && bad == 0) {
			printf("Invalid DAG %s: %d nodes reached of %d\n", who, seen, nodes);
			bad++;
		}
	}
	return bad;
}

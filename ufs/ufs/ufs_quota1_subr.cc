// Between the classic quota record and the generic quota values: a
// record's limit L allows usage up to L - 1, and 0 means no limit.

#include "sys/types.h"
#include "ufs/ufs/quota1.h"

namespace {

int64_t
limit_to_qv(uint32_t lim)
{
	return lim == 0 ? QV_UNLIMITED : (int64_t)lim - 1;
}

void
to_quotaval(uint32_t hard, uint32_t soft, uint32_t used, uint32_t deadline,
    struct quotaval *qv)
{
	qv->qv_hard = limit_to_qv(hard);
	qv->qv_soft = limit_to_qv(soft);
	qv->qv_used = used;
	qv->qv_deadline = (int32_t)deadline;
}

} // namespace

// All ones, and anything a 32-bit limit cannot hold, is no limit.
uint32_t
quotaval_to_limit(int64_t v)
{
	return (uint64_t)v >= 0xffffffffu ? 0 : (uint32_t)v + 1;
}

void
dqblk_to_quotavals(const struct dqblk *b, struct quotaval *blocks, struct quotaval *files)
{
	to_quotaval(b->dqb_bhard, b->dqb_bsoft, b->dqb_bused, b->dqb_bdeadline, blocks);
	to_quotaval(b->dqb_ihard, b->dqb_isoft, b->dqb_iused, b->dqb_ideadline, files);
}

void
quotavals_to_dqblk(const struct quotaval *blocks, const struct quotaval *files, struct dqblk *b)
{
	b->dqb_bhard = quotaval_to_limit(blocks->qv_hard);
	b->dqb_bsoft = quotaval_to_limit(blocks->qv_soft);
	b->dqb_bused = (uint32_t)blocks->qv_used;
	b->dqb_bdeadline = (uint32_t)blocks->qv_deadline;
	b->dqb_ihard = quotaval_to_limit(files->qv_hard);
	b->dqb_isoft = quotaval_to_limit(files->qv_soft);
	b->dqb_iused = (uint32_t)files->qv_used;
	b->dqb_ideadline = (uint32_t)files->qv_deadline;
}

#ifndef _SYS_SYSLOG_H_
#define _SYS_SYSLOG_H_

// Message priorities of log().
enum : int {
	LOG_EMERG = 0,
	LOG_ALERT = 1,
	LOG_CRIT = 2,
	LOG_ERR = 3,
	LOG_WARNING = 4,
	LOG_NOTICE = 5,
	LOG_INFO = 6,
	LOG_DEBUG = 7,
};

#endif

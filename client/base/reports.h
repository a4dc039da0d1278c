// The error-report forms: message boxes for what went wrong, gated so that a
// peer repeating a fault cannot raise a stream of boxes, and the one-line
// form on the standard output.
#pragma once

// Long form for protocol and parsing failures, title "Error", warning icon.
// `file` is the source path (its module name and extension are shown).
// Both report forms are gated: while another report's box is open, or when
// the same report was shown within the quiet time (30 s from the box's
// closing), the report goes to the standard output instead of a box, so
// that a peer repeating a fault cannot raise a stream of boxes.
void ReportLong(const char* file, int line, const char* message);
#define REPORT_LONG(msg) ReportLong(__FILE__, __LINE__, (msg))
// Short form for socket failures: "エラーが発生しました。\n\nエラー番号\t： %d".
void ReportShort(const char* title, int error);
// Any other report that a peer can cause again and again (a file that cannot
// be opened for each request ...): `text` in a box titled `title`, gated like
// the two forms above.
void ReportGated(const char* text, const char* title);
// A failure of our own with the system's error code (a file that cannot be
// opened ...): `fmt` holds one "%ld", filled with plat::LastError(), and the
// text is shown in a box titled `title` with `flags` (a warning icon when
// none are given).
void ReportCode(const char* fmt, const char* title);
void ReportCode(const char* fmt, const char* title, unsigned flags);
// What a peer sent that is dropped without a box (a request for no transfer
// of ours ...): one line on the standard output.
void TellStdout(const char* text);
// The quiet time of a repeated report (tests); also forgets what was shown.
void SetReportQuietSeconds(int seconds);

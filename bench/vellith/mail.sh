#!/bin/sh
# E-mail and calendar reader benchmark on generated inputs: a 13 MB plain-text message of 60,000
# paragraphs through `vellith_probe convert --md` beside Python's email package reading its body
# (`policy.default`, `get_body`; it builds no document, so it does less), and a 19 MB calendar of
# 40,000 events through `vellith_probe convert --json` beside python3-icalendar's
# `Calendar.from_ical` of the same file; prints MB/s of input and the peak memory of one run.
# Usage: mail.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/measure.sh"
bench_heading
/usr/bin/python3 - "$out" <<'PY'
import random, sys
random.seed(2)
out = sys.argv[1]
words = ["alpha", "beta", "gamma", "delta", "report", "meeting", "the", "and", "of", "data"]
body = "\r\n\r\n".join(" ".join(random.choice(words) for _ in range(40)) for _ in range(60000))
with open(out + "/big.eml", "w") as f:
    f.write("Subject: Big\r\nFrom: A <a@x.org>\r\nDate: Tue, 2 Jan 2024 09:30:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n")
lines = ["BEGIN:VCALENDAR", "X-WR-CALNAME:Bench", "METHOD:PUBLISH"]
for i in range(40000):
    lines += ["BEGIN:VEVENT", f"UID:{i}@bench", f"SUMMARY:Meeting number {i}",
              f"DTSTART;TZID=Europe/Berlin:2024{random.randint(1,12):02d}{random.randint(1,28):02d}T090000",
              "DURATION:PT1H30M", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10",
              "DESCRIPTION:Line one of the description\\nLine two with more words",
              "LOCATION:Room 1\\nBuilding B",
              "ATTENDEE;CN=Jane Doe;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:jane@x.org",
              "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT15M", "END:VALARM", "END:VEVENT"]
lines.append("END:VCALENDAR")
with open(out + "/big.ics", "w") as f:
    f.write("\r\n".join(lines) + "\r\n")
PY
bytes=$(wc -c < "$out/big.eml")
echo "big.eml: $bytes bytes"
measure "  vellith_probe convert --md" "$bytes" "$probe" convert "$out/big.eml" --format email --md "$out/a.md"
measure "  python3 email get_body" "$bytes" /usr/bin/python3 "$here/../../tests/vellith-mail/email_body.py" "$out/big.eml"
bytes=$(wc -c < "$out/big.ics")
echo "big.ics: $bytes bytes"
measure "  vellith_probe convert --json" "$bytes" "$probe" convert "$out/big.ics" --format calendar --json "$out/b.json"
if /usr/bin/python3 -c "import icalendar" 2> /dev/null; then
  measure "  python3-icalendar from_ical" "$bytes" /usr/bin/python3 -c \
    "import sys, icalendar; icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())" "$out/big.ics"
fi

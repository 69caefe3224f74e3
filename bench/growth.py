#!/usr/bin/env python3
"""growth.py <lr binary>: how the pages and jobs of lr grow with the data.

Installations with 10^4, 10^5 and 10^6 mails in one mail application and
with 10^4 and 10^5 customers are made once and kept in a cache folder
(LR_GROWTH_CACHE, else ~/.cache/lr-growth): the mails through the batch
tool's mail import (what receiving stores), the customers through its
customer import. Each run copies the given program and the project's pages
into them and measures, as the web server runs it, one CGI request per page
(CPU time and peak memory of the process, from wait4) beside the goal and
beside a peer measured in the same run: grep -c over the stored raw mail
files for the body searches (a rare word, and a word in every mail); for receiving 1,000 mails from a private Dovecot
over POP3 and IMAP (the maillogic test binary's disabled benchmark, found
beside the program as tests/lr_tests_maillogic) Python's poplib and imaplib
fetching the same mails into files with an fsync each, which is also the
peer of the mail import per mail; receiving keeps a search index current,
and is measured over POP3 once more without one, its peer for the cost of
keeping the index. The mail import per mail is measured
on a fresh installation twice, without a search index and with one (made by
a search first), which the import keeps current as it stores the mails; an
installation grows with its index kept the same way, and the searches then
find nothing left to index (the row of data files left to the searches).
The customer import runs every time on a fresh installation at the largest
customer size.

LR_GROWTH_MAILS and LR_GROWTH_CUSTOMERS choose the sizes (space-separated;
the defaults are the sizes above); the test command runs only the smallest,
and without receiving (LR_GROWTH_RECEIVE=0).
"""
import csv
import os
import re
import shutil
import sqlite3
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ADMIN_PASSWORD = "growth-admin"
DEMO_PASSWORD = "growth-demo"
CHUNK = 50000  # mails per import run while an installation is built
KEYWORD = "zanzibar"  # in one mail of 50 (growth-mails.py)
EVERY_KEYWORD = "invoice"  # in the body of every mail (growth-mails.py)
RARE = "4321"  # in the subject and body of a few mails (their numbers)


RUNNER = None  # the compiled bench/GrowthRun.c (main)


def run(cmd, env=None, data=None, cwd=None):
    """(CPU ms, peak KiB, stdout bytes) of one process."""
    result = os.path.join(RUNNER[1], "run-%d" % os.getpid())
    program = shutil.which(cmd[0]) if os.sep not in cmd[0] else cmd[0]
    proc = subprocess.Popen([RUNNER[0], result, program] + cmd[1:], env=env, cwd=cwd,
                            stdin=subprocess.PIPE if data is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if data is not None:
        proc.stdin.write(data)
        proc.stdin.close()
    out = proc.stdout.read()
    if proc.wait() != 0:
        raise SystemExit("growth: %s could not be run" % " ".join(cmd))
    cpu, peak, status = open(result).read().split()
    os.unlink(result)
    if int(status) != 0:
        raise SystemExit("growth: %s failed (%s)" % (" ".join(cmd), status))
    return float(cpu), int(peak), out


class Installation:
    def __init__(self, path):
        self.path = path
        ids = dict(line.split("=", 1) for line in open(os.path.join(path, "lr/data/demo-content")).read().split())
        self.wid, self.aid = ids["WID"], ids["AID"]
        self.cookie = ""

    def env(self, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "X_KORVEL_LUMARIND_USER_DIR": self.path}
        env.update(extra or {})
        return env

    def batch(self, *args):
        return run([os.path.join(self.path, "lr.exe"), "-x"] + list(args), env=self.env())

    def cgi(self, method, query):
        extra = {"HTTP_COOKIE": self.cookie, "SCRIPT_NAME": "/lr/lr.exe", "SERVER_NAME": "127.0.0.1",
                 "SERVER_PORT": "80", "REMOTE_ADDR": "127.0.0.1", "REQUEST_METHOD": method}
        data = None
        if method == "POST":
            data = query.encode()
            extra.update({"QUERY_STRING": "", "CONTENT_TYPE": "application/x-www-form-urlencoded",
                          "CONTENT_LENGTH": str(len(data))})
        else:
            extra["QUERY_STRING"] = query
        cpu, peak, out = run([os.path.join(self.path, "lr.exe")], env=self.env(extra), data=data)
        return cpu, peak, out.decode("utf-8", "replace")

    def refresh(self, lr):
        """The program and pages under measurement, and a logged-in user."""
        shutil.copy(lr, os.path.join(self.path, "lr.exe"))
        pages = os.path.join(self.path, "lr/page")
        for name in os.listdir(os.path.join(ROOT, "pages")):
            if name.endswith(".html"):
                shutil.copy(os.path.join(ROOT, "pages", name), pages)
        shutil.rmtree(os.path.join(pages, "binary"), ignore_errors=True)
        with open(os.path.join(pages, "GrowthCustomers.html"), "w") as f:
            f.write("'$Command.Customer.SetBatchImport\n")
        _, _, out = self.cgi("POST", "_System=Login&_Login=1&_Account=demo&Password=%s&LoginMethod=1&page=" %
                             DEMO_PASSWORD)
        match = re.search(r"Set-Cookie: (LRSESSID=[^;]*)", out)
        if not match:
            raise SystemExit("growth: the demo user could not log in at %s" % self.path)
        self.cookie = match.group(1)

    def ticket(self, query):
        match = re.search(r'name="CSRFTicket" value="([^"]*)"', self.cgi("GET", query)[2])
        return match.group(1) if match else ""


def make_base(cache, lr):
    base = os.path.join(cache, "base")
    if not os.path.exists(os.path.join(base, "lr/data/demo-content")):
        shutil.rmtree(base, ignore_errors=True)
        env = dict(os.environ, LR_ADMIN_PASSWORD=ADMIN_PASSWORD, LR_DEMO_PASSWORD=DEMO_PASSWORD, LR_DEMO_DATA="1")
        subprocess.run(["sh", os.path.join(ROOT, "scripts/make-demo.sh"), lr, base], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    return base


def copy_install(source, target):
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-a", source, target], check=True)


def import_mails(inst, first, count, figures):
    """Mails first .. first+count-1 through the mail import, in chunks."""
    folder = os.path.join(inst.path, "lr/import/mr")
    done = 0
    while done < count:
        n = min(CHUNK, count - done)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench/growth-mails.py"), folder, str(first + done), str(n)],
                       check=True)
        cpu, peak, _ = inst.batch("Mail", "-id", inst.aid)
        figures.append((cpu / n, peak))
        done += n


def mail_installation(cache, lr, size, built):
    path = os.path.join(cache, "mails-%d" % size)
    if os.path.exists(os.path.join(path, "complete")):
        return Installation(path)
    # The next smaller cached size grows into this one.
    smaller = sorted(int(name.split("-")[1]) for name in os.listdir(cache)
                     if name.startswith("mails-") and os.path.exists(os.path.join(cache, name, "complete")) and
                     int(name.split("-")[1]) < size)
    have = smaller[-1] if smaller else 0
    sys.stderr.write("growth: making %d mails (from %d) in %s\n" % (size, have, path))
    copy_install(os.path.join(cache, "mails-%d" % have) if have else make_base(cache, lr), path)
    inst = Installation(path)
    inst.refresh(lr)
    # A search index first, which the import then keeps current.
    keyword_search(inst, KEYWORD, expect_hit=False)
    figures = []
    import_mails(inst, have + 1, size - have, figures)
    built["mail import, %d -> %d" % (have, size)] = (sum(f[0] for f in figures) / len(figures),
                                                     max(f[1] for f in figures))
    open(os.path.join(path, "complete"), "w").close()
    return inst


def write_customers(path, count):
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        for n in range(1, count + 1):
            out.writerow(["C%07d" % n, "顧客 %d" % n, "こきゃく %d" % n, "c%d@example.org" % n,
                          "03-%04d-%04d" % (n // 10000, n % 10000)])


def import_customers(inst, count):
    ticket = inst.ticket("page=CustomerIndex&WID=%s" % inst.wid)
    inst.cgi("POST", "page=GrowthCustomers&WID=%s&FileName=growth.csv&ItemName=0&IIDs=Code&IIDs=Name&IIDs=Yomi"
             "&IIDs=Mail&IIDs=Tel&rw=1&CSRFTicket=%s" % (inst.wid, ticket))
    folder = os.path.join(inst.path, "lr/import/customer")
    os.makedirs(folder, exist_ok=True)
    write_customers(os.path.join(folder, "growth.csv"), count)
    cpu, peak, _ = inst.batch("Customer", "-wid", inst.wid)
    if os.path.exists(os.path.join(folder, "growth.csv")):
        raise SystemExit("growth: the customer import left its file")
    return cpu, peak


def customer_installation(cache, lr, size, built):
    path = os.path.join(cache, "customers-%d" % size)
    if os.path.exists(os.path.join(path, "complete")):
        return Installation(path)
    sys.stderr.write("growth: making %d customers in %s\n" % (size, path))
    copy_install(make_base(cache, lr), path)
    inst = Installation(path)
    inst.refresh(lr)
    built["customer import, %d rows" % size] = import_customers(inst, size)
    open(os.path.join(path, "complete"), "w").close()
    return inst


class Table:
    def __init__(self):
        self.rows = []

    def add(self, job, size, cpu, peak, goal, peer=None):
        self.rows.append((job, size, cpu, peak, goal, peer))

    def show(self):
        head = ("page or job", "size", "CPU ms", "peak MiB", "goal", "peer CPU ms", "ratio")
        lines = [head]
        for job, size, cpu, peak, goal, peer in self.rows:
            ratio = "%.2fx" % (cpu / peer[1]) if peer and peer[1] > 0 else ""
            lines.append((job, str(size), "%.1f" % cpu, "" if peak is None else "%.1f" % (peak / 1024.0), goal,
                          "%s %.1f" % (peer[0], peer[1]) if peer else "", ratio))
        widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
        for line in lines:
            print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip())


def count_lists(inst):
    """The counted list indexes of an installation made before they were kept."""
    inst.batch("Upgrade")


def measure_mails(table, inst, size):
    count_lists(inst)
    cpu, peak, page = inst.cgi("GET", "page=MailIndex&WID=%s&BS=%s&v=all" % (inst.wid, inst.aid))
    if "全 %d 件" % (size + 4) not in page:  # the demo's own four mails too
        raise SystemExit("growth: the mail list does not show %d mails" % (size + 4))
    table.add("mail list (first page)", size, cpu, peak, "< 100 ms, < 64 MiB")
    cpu, peak, _ = inst.cgi("GET", "page=MailIndex&WID=%s&BS=%s&v=all&S=%d" % (inst.wid, inst.aid, size // 2))
    table.add("mail list (middle page)", size, cpu, peak, "< 100 ms, < 64 MiB")
    cpu, peak, _ = inst.cgi("GET", "page=MailIndex&WID=%s&BS=%s&v=all&S=%d" % (inst.wid, inst.aid, size - 20))
    table.add("mail list (last page)", size, cpu, peak, "< 100 ms, < 64 MiB")
    link = re.search(r'href="lr\.exe\?(page=MailView[^"]*)"', page)
    cpu, peak, view = inst.cgi("GET", link.group(1).replace("&amp;", "&"))
    table.add("mail view", size, cpu, peak, "< 100 ms, < 64 MiB")
    # A rare word, and a word in every mail: every mail found goes through
    # the kept page of results.
    for word, job, goal in ((KEYWORD, "body search", "linear, < 2x grep"),
                            (RARE, "body search (rare word)", "< 150 ms at 10^5, < 1 s at 10^6"),
                            (EVERY_KEYWORD, "body search (word in every mail)", "linear, <= 1x grep")):
        cpu, peak, grep_cpu = body_search(inst, word)
        table.add(job, size, cpu, peak, goal, ("grep -c", grep_cpu))


def body_search(inst, word):
    """(CPU ms, peak KiB, grep -rc CPU ms) of the search for a word in the
    bodies, posted as the page's own form posts it (it writes only the
    user's personal data); each side the better of two runs, so that
    neither pays alone for reading its files into the page cache."""
    runs = [keyword_search(inst, word) for _ in range(2)]
    cpu, peak, _ = min(runs, key=lambda r: r[0])
    files = os.path.join(inst.path, "lr/file/mail%s" % inst.aid)
    grep_cpu = min(run(["grep", "-rc", word, files])[0] for _ in range(2))
    return cpu, peak, grep_cpu


def keyword_search(inst, word, expect_hit=True):
    """One search for the word, posted as the page's own form posts it."""
    ticket = inst.ticket("page=MailSearch&WID=%s&BS=%s" % (inst.wid, inst.aid))
    result = inst.cgi("POST", "page=MailSearch&WID=%s&BS=%s&CSRFTicket=%s&rw=personal&ConditionType=1&Keyword=%s"
                      "&FID=-5&Span=5&go=1" % (inst.wid, inst.aid, ticket, word))
    if expect_hit and not re.search(r"該当 [1-9][0-9]* 件", result[2]):
        raise SystemExit("growth: the body search for %s found nothing" % word)
    return result


def data_files(inst):
    folder = os.path.join(inst.path, "lr/data/mail%s" % inst.aid)
    return folder, [name for name in os.listdir(folder) if re.match(r"m%s[rs][0-9]+\.odbx$" % inst.aid, name)]


def index_files(inst):
    """How many data files the search index describes as they are now (0
    without one): the version it keeps of each (device, inode, size,
    modification time and the SQLite header's change counter) is the
    file's."""
    folder, names = data_files(inst)
    index = os.path.join(folder, "msearchindex.db")
    if not os.path.exists(index):
        return 0
    with sqlite3.connect(index) as db:
        kept = {(sent, dbid): rest for sent, dbid, *rest in
                db.execute("SELECT sent, dbid, device, inode, size, mtime, mtimens, counter FROM files")}
    covered = 0
    for name in names:
        match = re.match(r"m[0-9]+([rs])([0-9]+)\.odbx$", name)
        path = os.path.join(folder, name)
        status = os.stat(path)
        with open(path, "rb") as f:
            counter = int.from_bytes(f.read(28)[24:28], "big")
        now = [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns // 10**9,
               status.st_mtime_ns % 10**9, counter]
        if kept.get((1 if match.group(1) == "s" else 0, int(match.group(2)))) == now:
            covered += 1
    return covered


def make_text_index(table, inst, size):
    """The search index as the import left it (every writer keeps it
    current; an installation imported before it did has it made by the
    searches, each bringing it up to date for a few seconds): the CPU of
    the searches until it describes every data file, and its bytes per
    mail beside the mail data files'."""
    folder, names = data_files(inst)
    index = os.path.join(folder, "msearchindex.db")
    missing = len(names) - index_files(inst)
    total = 0.0
    peak = None
    for _ in range(100):
        if index_files(inst) >= len(names):
            break
        cpu, p, _ = keyword_search(inst, RARE)
        total += cpu
        peak = max(peak or 0, p)
    table.add("search index: data files left to the searches", missing, total, peak,
              "0 (the import keeps it)")
    mail_bytes = sum(os.path.getsize(os.path.join(folder, name)) for name in names)
    raw = os.path.join(inst.path, "lr/file/mail%s" % inst.aid)
    raw_bytes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(raw) for f in fs)
    INDEX_SIZES.append("search index at %d mails: %.0f bytes per mail (mail data files %.0f, raw mails %.0f)" %
                       (size, os.path.getsize(index) / size, mail_bytes / size, raw_bytes / size))


INDEX_SIZES = []


def measure_customers(table, inst, size):
    count_lists(inst)
    cpu, peak, page = inst.cgi("GET", "page=CustomerIndex&WID=%s" % inst.wid)
    if "全 %d 件" % size not in page:
        raise SystemExit("growth: the customer list does not show %d customers" % size)
    table.add("customer list (first page)", size, cpu, peak, "< 100 ms at 10^5")
    cpu, peak, _ = inst.cgi("GET", "page=CustomerIndex&WID=%s&S=%d" % (inst.wid, size // 2))
    table.add("customer list (middle page)", size, cpu, peak, "< 100 ms at 10^5")
    cpu, peak, _ = inst.cgi("GET", "page=CustomerIndex&WID=%s&S=%d" % (inst.wid, size - 20))
    table.add("customer list (last page)", size, cpu, peak, "< 100 ms at 10^5")


def measure_receiving(lr, text_index=True, protocols=""):
    """{protocol: (lr CPU ms, peer CPU ms)} for 1,000 mails, or None without
    the test binary or Dovecot; into an application with a search index that
    receiving keeps current, or (text_index False) without one; protocols:
    "POP3" or "IMAP" for only that one."""
    binary = os.path.join(os.path.dirname(lr), "tests", "lr_tests_maillogic")
    if not os.path.exists(binary) or not os.path.exists("/usr/sbin/dovecot"):
        sys.stderr.write("growth: receiving not measured (needs %s and Dovecot)\n" % binary)
        return None
    out = subprocess.run([binary, "--gtest_also_run_disabled_tests",
                          "--gtest_filter=*DISABLED_ReceivingBesidePythonsPoplibAndImaplib"],
                         env=dict(os.environ, TZ="Asia/Tokyo", LR_RECEIVE_TEXT_INDEX="1" if text_index else "0",
                                  LR_RECEIVE_PROTOCOLS=protocols),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         check=False).stdout.decode("utf-8", "replace")
    found = {m.group(1): (float(m.group(2)), float(m.group(3)))
             for m in re.finditer(r"^receive (\w+) lr ([0-9.]+) peer ([0-9.]+)$", out, re.M)}
    if len(found) != (1 if protocols else 2):
        raise SystemExit("growth: the receiving benchmark failed:\n" + out[-3000:])
    return found


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: growth.py <lr binary>")
    lr = os.path.abspath(sys.argv[1])
    cache = os.path.abspath(os.environ.get("LR_GROWTH_CACHE") or os.path.expanduser("~/.cache/lr-growth"))
    os.makedirs(cache, exist_ok=True)
    global RUNNER
    RUNNER = (os.path.join(cache, "growth-run"), cache)
    subprocess.run(["cc", "-O2", "-o", RUNNER[0], os.path.join(ROOT, "bench/GrowthRun.c")], check=True)
    mail_sizes = [int(n) for n in os.environ.get("LR_GROWTH_MAILS", "10000 100000 1000000").split()]
    customer_sizes = [int(n) for n in os.environ.get("LR_GROWTH_CUSTOMERS", "10000 100000").split()]
    table = Table()
    built = {}

    # The mail import on a small fresh installation, every run.
    base = make_base(cache, lr)
    scratch = os.path.join(cache, "scratch")
    copy_install(base, scratch)
    inst = Installation(scratch)
    inst.refresh(lr)
    figures = []
    import_mails(inst, 1, 2000, figures)
    shutil.rmtree(scratch)
    # The same with a search index, which the import keeps current.
    copy_install(base, scratch)
    inst = Installation(scratch)
    inst.refresh(lr)
    keyword_search(inst, KEYWORD, expect_hit=False)
    indexed = []
    import_mails(inst, 1, 2000, indexed)
    if index_files(inst) < len(data_files(inst)[1]):
        raise SystemExit("growth: the mail import left data files of the search index behind")
    shutil.rmtree(scratch)
    received = measure_receiving(lr) if os.environ.get("LR_GROWTH_RECEIVE", "1") != "0" else None
    plain = measure_receiving(lr, text_index=False, protocols="POP3") if received else None
    pop_peer = ("poplib per mail", received["POP3"][1] / 1000.0) if received else None
    table.add("mail import (per mail)", 2000, figures[0][0], figures[0][1], "< 1.5x poplib", pop_peer)
    table.add("mail import keeping the search index (per mail)", 2000, indexed[0][0], indexed[0][1],
              "<= 1.1x the import without", ("import without", figures[0][0]))
    if received:
        for protocol, peer in (("POP3", "poplib"), ("IMAP", "imaplib")):
            cpu, peer_cpu = received[protocol]
            table.add("receiving 1,000 mails (%s)" % protocol, 1000, cpu, None, "< 1.5x %s" % peer,
                      (peer + " + fsync", peer_cpu))
        table.add("receiving 1,000 mails without the search index (POP3)", 1000, plain["POP3"][0], None,
                  "< 1.5x poplib", ("poplib + fsync", plain["POP3"][1]))
        table.add("receiving 1,000 mails keeping the search index (POP3)", 1000, received["POP3"][0], None,
                  "<= 1.1x receiving without", ("receiving without", plain["POP3"][0]))

    for size in sorted(mail_sizes):
        inst = mail_installation(cache, lr, size, built)
        inst.refresh(lr)
        make_text_index(table, inst, size)
        measure_mails(table, inst, size)
    for size in sorted(customer_sizes):
        inst = customer_installation(cache, lr, size, built)
        inst.refresh(lr)
        measure_customers(table, inst, size)
    if customer_sizes:
        size = max(customer_sizes)
        copy_install(base, scratch)
        inst = Installation(scratch)
        inst.refresh(lr)
        cpu, peak = import_customers(inst, size)
        table.add("customer import (whole file)", size, cpu, peak, "< 60 s, < 200 MiB at 10^5")
        shutil.rmtree(scratch)
    for job, (cpu, peak) in built.items():
        goal = "< 60 s, < 200 MiB at 10^5" if job.startswith("customer") else "per mail, as above"
        table.add(job + " (made this run)", "", cpu, peak, goal)
    table.show()
    for line in INDEX_SIZES:
        print(line)


if __name__ == "__main__":
    main()

"""The interactive session, driven as a person would: keys into a real terminal (tmux), the screen
read back."""
import itertools
import os
import pathlib
import shutil
import subprocess
import time

import pytest

from support import cli

TIMEOUT = 30  # seconds to wait for the screen to show something; never a measured duration
SERVERS = itertools.count()


class Terminal:
    """`lorvane ARGS` in a detached tmux session on its own server."""

    def __init__(self, args, report_exit=False):
        self.server = f"lorvane-test-{os.getpid()}-{next(SERVERS)}"
        self.target = "repl"
        self.tmux("new-session", "-d", "-s", self.target, "-x", "200", "-y", "50")
        # The pane stays after the command ends, so its last screen can be read.
        self.tmux("set-option", "-t", self.target, "remain-on-exit", "on")
        command = " ".join([cli(), *args])
        if report_exit:
            # The exit status is printed by a shell around the command: tmux may see the pane die
            # long before it reaps the process and learns its status.
            command = f"sh -c '{command}; echo \"exit status $?\"'"
        self.tmux("respawn-pane", "-k", "-t", self.target, command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, *args], check=True, capture_output=True,
                              text=True).stdout

    def send(self, *keys):
        self.tmux("send-keys", "-t", self.target, *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.target)

    def dead(self):
        return self.tmux("display-message", "-p", "-t", self.target, "#{pane_dead}") == "1\n"

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            if time.monotonic() > deadline:
                pytest.fail(f"the screen never showed {what}:\n{self.screen()}")
            time.sleep(0.02)

    def wait_text(self, text):
        self.wait_for(lambda: text in self.screen(), repr(text))

    def enter(self, line):
        """Types `line`, waits for the editor to echo it, presses Enter."""
        before = self.screen().count(line)
        self.send("-l", line)
        self.wait_for(lambda: self.screen().count(line) > before, repr(line))
        self.send("Enter")

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"], capture_output=True)


@pytest.fixture
def terminal():
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    cli()  # skips when the command is not built
    opened = []

    def start(*args, report_exit=False):
        opened.append(Terminal(args, report_exit))
        opened[-1].wait_text("lorvane>")
        return opened[-1]

    yield start
    for t in opened:
        t.close()


# (arguments, lines typed, text the screen then shows)
SESSIONS = [
    ([], ["(def x 20)", "(+ x 1)"], "lorvane> (+ x 1)\n21\nlorvane>"),
    ([], ["(defn sq [x]", "  (* x x))", "(sq 7)"],
     "lorvane> (defn sq [x]\n    ...>   (* x x))\n#<closure>\nlorvane> (sq 7)\n49\n"),
    ([], ['(str "a', 'b")'], '"a\nb"\nlorvane>'),
    ([], ["'", "sym"], "    ...> sym\nsym\n"),
    ([], ["(println (count \"日本\"))"], "2\nnil\nlorvane>"),
    ([], ["(defn f [x] (g x))", "(f 1)"],
     "<repl>:1:14: Undefined variable: g\nTraceback (most recent call last):\n"
     '  File "<repl>", line 1, column 1, in <anonymous>\n'
     '  File "<repl>", line 1, column 14, in f\nlorvane>'),
    ([], ["(+ 1", ")", ")"], "<repl>:1:1: Reader error: Unexpected token\nlorvane>"),
    ([], ["(+ 1 2) (inc", "2)"], "    ...> 2)\n3\nlorvane>"),
    (["--agent"], ["(def x 1)", "(def x 2) x@1"],
     "Recorded as x@2 (from x@1).\n1\nlorvane>"),
]


@pytest.mark.parametrize("args,lines,shown", SESSIONS)
def test_session_shows_results_and_errors(terminal, args, lines, shown):
    t = terminal(*args)
    for line in lines:
        t.enter(line)
    t.wait_text(shown)


def test_history_recall_and_ctrl_d(terminal):
    t = terminal(report_exit=True)
    t.enter("(* 6 7)")
    t.wait_text("42\nlorvane>")
    t.enter("(+ 1 1)")
    t.wait_text("2\nlorvane>")
    t.send("Up", "Up")
    t.wait_text("lorvane> (* 6 7)")
    t.send("Enter")
    # The next prompt, not just the value: until the editor is reading again the terminal is in
    # its ordinary mode, which would echo Ctrl-D as ^D instead of handing it to the session.
    t.wait_for(lambda: t.screen().count("42\nlorvane>") == 2, "the recalled form's value")
    t.send("C-d")
    t.wait_text("exit status 0")


def test_ctrl_c_drops_the_unfinished_form(terminal):
    t = terminal()
    t.enter("(+ 100")
    t.wait_text("    ...>")
    t.send("C-c")
    t.wait_text("    ...>\nlorvane>")
    t.enter("(+ 1 2)")
    t.wait_text("lorvane> (+ 1 2)\n3\n")


def test_ctrl_c_gets_out_of_a_runaway_evaluation(terminal):
    t = terminal()
    t.enter("(loop [] (recur))")
    # The editor has taken the line once the cursor is on the next row.
    t.wait_for(lambda: t.tmux("display-message", "-p", "-t", t.target, "#{cursor_y}") == "1\n",
               "the line taken")

    # Either the evaluation stops and the prompt returns, or a further Ctrl-C ends the command.
    # Pressed again at each look: two signals sent at once may arrive as one.
    def stopped():
        if t.dead() or t.screen().count("lorvane>") > 1:
            return True
        t.send("C-c")
        return False

    t.wait_for(stopped, "the loop stopping")


# Without a terminal, standard input is one program, as before.
@pytest.mark.parametrize("args,stdin,stdout", [
    ([], "(def x 2)\n(* x\n 3)", "6\n"),
    (["--agent"], "(def x 1) (def x 2) x@1", "1\nRecorded as x@1.\n2\nRecorded as x@2 (from x@1).\n1\n"),
])
def test_piped_input_is_one_program(args, stdin, stdout):
    run = subprocess.run([cli(), *args], input=stdin, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, stdout), run.stderr


def readme_session():
    """The README's session: the lines after "$ lorvane" in its console block."""
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    block = readme.split("```console\n$ lorvane\n", 1)[1].split("```", 1)[0]
    return block.splitlines()


def test_readme_session_is_what_the_screen_shows(terminal):
    shown = readme_session()
    t = terminal()
    for line in shown:
        for prompt in ("lorvane> ", "    ...> "):
            if line.startswith(prompt):
                t.enter(line[len(prompt):])
    t.wait_for(lambda: t.screen().rstrip("\n").splitlines() == shown, "the README's session")


@pytest.mark.parametrize("runaway", [
    "(loop [] (recur))",
    "(loop [i 0] (recur ((fn [x] (inc x)) i)))",
    "(filter (fn [x] (loop [] (recur))) [1])",  # inside a native's call back into code
])
def test_ctrl_c_stops_the_evaluation_and_keeps_the_session(terminal, runaway):
    t = terminal()
    t.enter("(def kept 5)")
    t.wait_text("lorvane> (def kept 5)\n5\n")
    t.enter(runaway)
    t.wait_for(lambda: t.tmux("display-message", "-p", "-t", t.target, "#{cursor_y}") == "3\n",
               "the line taken")
    t.send("C-c")
    t.wait_text("Interrupted\nlorvane>")
    t.enter("(+ kept 1)")
    t.wait_text("lorvane> (+ kept 1)\n6\n")

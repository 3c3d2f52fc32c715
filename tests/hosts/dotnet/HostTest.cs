// A .NET host of bindings/dotnet/ExecuteHDW.cs, run by
// tests/hosts/dotnet-host-test.sh under Wine with ExecuteHDW.dll beside it:
//
//   dotnet Host.dll with-key CHILD   the companion's key as scripts/prefix.sh
//                                    makes it; CHILD is the Windows path of
//                                    the test child hdwchild.exe
//   dotnet Host.dll key-missing      the key removed
//   dotnet Host.dll value-missing    the key there without InstallDir
//   dotnet Host.dll install-dir-outside-ascii
//                                    InstallDir C:\Program Files\café, a
//                                    folder that does not exist, under an
//                                    ANSI code page of 1252
//
// Each case prints what Hdw.Call gave and, when that is not what was expected,
// a FAIL line that says what was expected and what came. The last line is
// PASS or the number of failed checks; the exit status is 0 or 1.
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using ExecuteHdw;

internal static class HostTest
{
    private const string Companion = @"C:\Program Files\tavrel\KVT\KVT.exe";
    private const string LaunchFailureText = Companion + " d-2";

    private static TextWriter output;
    private static int failures;

    private static int Main(string[] args)
    {
        // UTF-8 whatever the console's code page, so that the fixed messages
        // show as the Chinese they are.
        output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false))
        {
            AutoFlush = true,
            NewLine = "\n",
        };
        // The runtime's folder is .../shared/Microsoft.NETCore.App/VERSION.
        string runtime = Path.GetDirectoryName(typeof(object).Assembly.Location);
        output.WriteLine("runtime: {0} {1}, {2}-bit process",
            Path.GetFileName(Path.GetDirectoryName(runtime)), Path.GetFileName(runtime),
            IntPtr.Size * 8);

        string group = args.Length > 0 ? args[0] : "";
        if (group == "with-key" && args.Length == 2)
        {
            string child = "\"" + args[1] + "\"";
            Answers(child);
            UnmappableCommandLines(child);
            Responsiveness();
        }
        else if (group == "key-missing" && args.Length == 1)
        {
            RegistryMessages(HdwOutcomeKind.RegistryKeyMessage, Hdw.RegistryKeyMessage);
        }
        else if (group == "value-missing" && args.Length == 1)
        {
            RegistryMessages(HdwOutcomeKind.RegistryValueMessage, Hdw.RegistryValueMessage);
        }
        else if (group == "install-dir-outside-ascii" && args.Length == 1)
        {
            LaunchFailureOutsideAscii();
        }
        else
        {
            output.WriteLine("usage: Host with-key CHILD | key-missing | value-missing" +
                " | install-dir-outside-ascii");
            return 2;
        }
        output.WriteLine(failures == 0 ? "PASS" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }

    // Every outcome a launched child or a failed launch gives, in this order:
    // the 20-byte answer comes after the launch failure, whose text is then
    // still in the area behind it.
    private static void Answers(string child)
    {
        Expect("the sample companion", Hdw.Call(null), HdwOutcomeKind.Answer, 1,
            "KVT:ready", area: "KVT:ready", answer: "KVT:ready");
        Expect("cmd /c echo hello", Hdw.Call("cmd /c echo hello"), HdwOutcomeKind.Answer, 1,
            "hello\r\n", area: @"hello\x0d\x0a", answer: @"hello\x0d\x0a");
        // 中文 in code page 936, decoded by the binding.
        Expect("an answer in code page 936", Hdw.Call(child + @" write \xd6\xd0\xce\xc4"),
            HdwOutcomeKind.Answer, 1, "\u4e2d\u6587", area: @"\xd6\xd0\xce\xc4");
        Expect(@"Z:\no\such.exe", Hdw.Call(@"Z:\no\such.exe"), HdwOutcomeKind.LaunchFailed, 0,
            LaunchFailureText, area: LaunchFailureText, launchErrorCode: 2);
        Expect("an answer of more than 20 bytes", Hdw.Call(child + " write 0123456789ABCDEFGHIJKLMNOP"),
            HdwOutcomeKind.Answer, 1, "0123456789ABCDEFGHIJ",
            area: @"0123456789ABCDEFGHIJrel\KVT\KVT.exe d-2", answer: "0123456789ABCDEFGHIJ");
        Expect("an answer that begins with a space", Hdw.Call(child + " write \" ready\""),
            HdwOutcomeKind.Null, 1, null);
        Expect("a child that writes nothing", Hdw.Call(child + " nothing"),
            HdwOutcomeKind.PipeMessage, 1, Hdw.PipeMessage,
            area: @"\xb6\xc1\xc8\xa1\xca\xfd\xbe\xdd\xb9\xdc\xb5\xc0\xb4\xed\xce\xf3!");
    }

    // Characters the ANSI code page (1252 in the test prefix) lacks: U+4E2D,
    // which has no counterpart, and U+FF02, whose best fit is a plain quote.
    // Each is refused before the call; the child, which writes a file when it
    // runs (as it does with a plain x), never runs, and the next call works.
    private static void UnmappableCommandLines(string child)
    {
        string ran = ReportPath('x');
        Expect("a child that reports it ran", Hdw.Call(child + " report \"" + ran + "\" x"),
            HdwOutcomeKind.Answer, 1, "report");
        if (!File.Exists(ran)) Fail("a child that reports it ran", ran, "no such file");

        string[] characters = { "\u4e2d", "\uff02" };
        foreach (string character in characters)
        {
            string name = string.Format("U+{0:X4} in the command line", (int)character[0]);
            string report = ReportPath(character[0]);
            try
            {
                HdwOutcome outcome = Hdw.Call(child + " report \"" + report + "\" " + character);
                Fail(name, "an ArgumentException", "a call: " + Shown(outcome));
            }
            catch (ArgumentException exception)
            {
                output.WriteLine("{0}: ArgumentException: {1}", name, exception.Message);
            }
            if (File.Exists(report))
                Fail(name, "nothing launched", "the child ran and wrote " + report);
        }
        Expect("a call after the refused ones", Hdw.Call("cmd /c echo after"),
            HdwOutcomeKind.Answer, 1, "after\r\n");
    }

    private static string ReportPath(char character)
    {
        return Path.Combine(Directory.GetCurrentDirectory(),
            string.Format("launched-{0:x4}.txt", (int)character));
    }

    // A thread timer with a callback runs only when a message loop dispatches
    // its WM_TIMER: its ticks during the call are the call's wait dispatching
    // this thread's messages. The companion answers after 1.5 s; a 50 ms timer
    // ticks about 24 times in that on Windows (15.6 ms clock), more on Wine.
    private const uint TickMilliseconds = 50;
    private const int CompanionDelayMilliseconds = 1500;
    private const int FewestTicks = 10;
    private static int ticks;
    // Set at the first tick: the call is then inside the module's wait.
    private static readonly ManualResetEvent firstCallWaiting = new ManualResetEvent(false);
    private static readonly TimerProc CountTick = (window, message, id, time) =>
    {
        ticks++;
        firstCallWaiting.Set();
    };

    // Meanwhile a second thread calls: see SecondCaller.
    private static void Responsiveness()
    {
        string commandLine = "\"" + Companion + "\" d " + CompanionDelayMilliseconds;
        ticks = 0;
        UIntPtr timer = SetTimer(IntPtr.Zero, UIntPtr.Zero, TickMilliseconds, CountTick);
        if (timer == UIntPtr.Zero)
        {
            Fail("responsiveness", "a thread timer", "SetTimer failed with error " +
                Marshal.GetLastWin32Error());
            return;
        }
        var second = new SecondCaller(firstCallWaiting);
        Stopwatch watch = Stopwatch.StartNew();
        HdwOutcome outcome = Hdw.Call(commandLine);
        watch.Stop();
        long firstReturnedAt = Stopwatch.GetTimestamp();
        int secondTicksMeanwhile = second.Ticks;
        int counted = ticks;
        KillTimer(IntPtr.Zero, timer);

        Expect(commandLine, outcome, HdwOutcomeKind.Answer, 1, "KVT:ready");
        output.WriteLine("  the call took {0} ms; the timer ticked {1} times meanwhile",
            watch.ElapsedMilliseconds, counted);
        // Wine's clock may round the child's 1.5 s sleep a little short.
        if (watch.ElapsedMilliseconds < CompanionDelayMilliseconds - 50)
            Fail("responsiveness", "a call of 1.5 s or more",
                watch.ElapsedMilliseconds + " ms: the companion did not wait");
        if (counted < FewestTicks)
            Fail("responsiveness", "at least " + FewestTicks + " timer ticks during the call",
                counted + " ticks");
        CheckSecondCaller(second, firstReturnedAt, secondTicksMeanwhile);
    }

    // The second thread's call waits for the first's to end, its own timer
    // ticking meanwhile, and then gets its own answer. Its timer can tick only
    // inside its call, which the module enters only once the first call has
    // ended: every tick counted before the first call returned came while the
    // second call waited.
    private static void CheckSecondCaller(SecondCaller second, long firstReturnedAt,
        int ticksWhileWaiting)
    {
        const string name = "a second thread's call during the first";
        if (!second.Join())
        {
            Fail(name, "its end within " + SecondCaller.JoinSeconds + " s", "a call still running");
            return;
        }
        if (second.Error != null)
        {
            Fail(name, "a call", second.Error);
            return;
        }
        Expect(name, second.Outcome, HdwOutcomeKind.Answer, 1, "second\r\n");
        long waited = Milliseconds(firstReturnedAt - second.CalledAt);
        output.WriteLine("  it waited {0} ms for the first call; its timer ticked {1} times meanwhile",
            waited, ticksWhileWaiting);
        if (waited < CompanionDelayMilliseconds / 2)
            Fail(name, "a call made at least " + CompanionDelayMilliseconds / 2 +
                " ms before the first call returned", waited + " ms");
        else if (ticksWhileWaiting < FewestTicks)
            Fail(name, "at least " + FewestTicks + " timer ticks while it waited for the first call",
                ticksWhileWaiting + " ticks: its thread's messages were not dispatched");
        if (second.ReturnedAt < firstReturnedAt)
            Fail(name, "its end after the first call's", "an end " +
                Milliseconds(firstReturnedAt - second.ReturnedAt) + " ms before it");
        if (second.QuitCodeAfter != SecondCaller.QuitCode)
            Fail(name, "its WM_QUIT (" + SecondCaller.QuitCode + "), posted before the call, " +
                "queued after it", second.QuitCodeAfter.HasValue
                    ? "WM_QUIT " + second.QuitCodeAfter : "no WM_QUIT");
    }

    private static long Milliseconds(long stopwatchTicks)
    {
        return stopwatchTicks * 1000 / Stopwatch.Frequency;
    }

    // A thread with a thread timer of its own that calls once the first call
    // is inside the module (it writes nothing: Fail is the main thread's). It
    // posts itself a WM_QUIT first, which the wait removes and must post
    // again, as a host's own loop still needs to see it.
    private sealed class SecondCaller
    {
        public const int JoinSeconds = 30;
        public const int QuitCode = 7;
        private readonly ManualResetEvent firstCallWaiting;
        private readonly TimerProc countTick;
        private readonly Thread thread;
        private int ticks;

        public SecondCaller(ManualResetEvent firstCallWaiting)
        {
            this.firstCallWaiting = firstCallWaiting;
            countTick = (window, message, id, time) => Interlocked.Increment(ref ticks);
            thread = new Thread(Run) { IsBackground = true };
            thread.Start();
        }

        public int Ticks { get { return Volatile.Read(ref ticks); } }
        public long CalledAt { get; private set; }
        public long ReturnedAt { get; private set; }
        public HdwOutcome Outcome { get; private set; }
        public string Error { get; private set; }
        public int? QuitCodeAfter { get; private set; }

        public bool Join()
        {
            return thread.Join(JoinSeconds * 1000);
        }

        private void Run()
        {
            if (!firstCallWaiting.WaitOne(JoinSeconds * 1000))
            {
                Error = "the first call never dispatched its timer";
                return;
            }
            UIntPtr timer = SetTimer(IntPtr.Zero, UIntPtr.Zero, TickMilliseconds, countTick);
            if (timer == UIntPtr.Zero)
            {
                Error = "SetTimer failed with error " + Marshal.GetLastWin32Error();
                return;
            }
            PostQuitMessage(QuitCode);
            CalledAt = Stopwatch.GetTimestamp();
            Outcome = Hdw.Call("cmd /c echo second");
            ReturnedAt = Stopwatch.GetTimestamp();
            KillTimer(IntPtr.Zero, timer);
            QuitCodeAfter = QueuedQuitCode();
        }

        private static int? QueuedQuitCode()
        {
            Message message;
            if (!PeekMessageW(out message, IntPtr.Zero, WmQuit, WmQuit, PmRemove)) return null;
            return (int)message.WParam.ToInt64();
        }
    }

    // The launch-failure text is the default command line in the ANSI code
    // page, not in code page 936: under code page 1252 the "é" of the
    // install directory is the byte 0xE9, which code page 936 reads, with the
    // backslash after it, as one Chinese character. The folder is missing,
    // so the launch fails with 3 (path not found).
    private static void LaunchFailureOutsideAscii()
    {
        const string name = "a default command line outside ASCII";
        uint codePage = GetACP();
        output.WriteLine("ANSI code page: {0}", codePage);
        if (codePage != 1252)
        {
            Fail(name, "the ANSI code page 1252 (the locale decides it under Wine)",
                codePage.ToString());
            return;
        }
        const string failure = "C:\\Program Files\\caf\u00e9\\KVT.exe d-3";
        Expect(name, Hdw.Call(null), HdwOutcomeKind.LaunchFailed, 0, failure,
            area: @"C:\Program Files\caf\xe9\KVT.exe d-3", launchErrorCode: 3);
    }

    // The registry messages end the call before anything is launched,
    // whichever command line the host gave: the launch result stays -1.
    private static void RegistryMessages(HdwOutcomeKind kind, string message)
    {
        string area = kind == HdwOutcomeKind.RegistryKeyMessage
            ? @"\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xb4\xed\xce\xf3!"
            : @"\xb6\xc1\xc8\xa1\xd7\xa2\xb2\xe1\xb1\xed\xbc\xfc\xd6\xb5\xb4\xed\xce\xf3!";
        Expect("the sample companion", Hdw.Call(null), kind, -1, message, area: area);
        Expect("cmd /c echo hello", Hdw.Call("cmd /c echo hello"), kind, -1, message, area: area);
    }

    // Prints the outcome and checks it. area and answer are the bytes as
    // Shown(byte[]) writes them; a null area, answer or code is not checked,
    // except that a Null outcome has neither area nor answer.
    private static void Expect(string name, HdwOutcome got, HdwOutcomeKind kind, int started,
        string text, string area = null, string answer = null, int? launchErrorCode = null)
    {
        output.WriteLine("{0}: {1}", name, Shown(got));
        if (got.Kind != kind) Fail(name, "outcome " + kind, got.Kind.ToString());
        if (got.Started != started) Fail(name, "launch result " + started, got.Started.ToString());
        if (got.StartedUntouched != (started == NativeMethods.StartedUntouched))
            Fail(name, "StartedUntouched " + !got.StartedUntouched, got.StartedUntouched.ToString());
        if (got.Text != text) Fail(name, "text " + Quoted(text), Quoted(got.Text));
        if (kind == HdwOutcomeKind.Null && (got.Area != null || got.Answer != null))
            Fail(name, "no area and no answer", "area " + Shown(got.Area) + ", answer " + Shown(got.Answer));
        if (area != null && Shown(got.Area) != area) Fail(name, "area " + area, Shown(got.Area));
        if (answer != null && Shown(got.Answer) != answer) Fail(name, "answer " + answer, Shown(got.Answer));
        if (kind != HdwOutcomeKind.Answer && got.Answer != null)
            Fail(name, "no answer", Shown(got.Answer));
        if (got.LaunchErrorCode != launchErrorCode)
            Fail(name, "launch error code " + (launchErrorCode.HasValue ? launchErrorCode.ToString() : "none"),
                got.LaunchErrorCode.HasValue ? got.LaunchErrorCode.ToString() : "none");
    }

    private static void Fail(string name, string expected, string got)
    {
        output.WriteLine("FAIL {0}: expected {1}, got {2}", name, expected, got);
        failures++;
    }

    private static string Shown(HdwOutcome outcome)
    {
        string shown = string.Format("{0}, launch result {1}, text {2}", outcome.Kind,
            outcome.Started, Quoted(outcome.Text));
        if (outcome.Kind == HdwOutcomeKind.LaunchFailed)
            shown += ", code " + outcome.LaunchErrorCode;
        return shown + ", area " + Shown(outcome.Area);
    }

    // Printable ASCII as it is, every other byte as \xHH; "null" for none.
    private static string Shown(byte[] bytes)
    {
        if (bytes == null) return "null";
        var shown = new StringBuilder();
        foreach (byte value in bytes)
        {
            if (value >= 0x20 && value < 0x7f) shown.Append((char)value);
            else shown.AppendFormat(@"\x{0:x2}", value);
        }
        return shown.ToString();
    }

    // The text in quotes, control characters as \xHH.
    private static string Quoted(string text)
    {
        if (text == null) return "null";
        var shown = new StringBuilder("\"");
        foreach (char character in text)
        {
            if (character < 0x20 || character == 0x7f) shown.AppendFormat(@"\x{0:x2}", (int)character);
            else shown.Append(character);
        }
        return shown.Append('"').ToString();
    }

    [DllImport("kernel32.dll", ExactSpelling = true)]
    private static extern uint GetACP();

    private const uint WmQuit = 0x0012;
    private const uint PmRemove = 0x0001;

    [StructLayout(LayoutKind.Sequential)]
    private struct Message
    {
        public IntPtr Window;
        public uint Id;
        public IntPtr WParam;
        public IntPtr LParam;
        public uint Time;
        public int X;
        public int Y;
    }

    [DllImport("user32.dll", ExactSpelling = true)]
    [return: MarshalAs(UnmanagedType.Bool)]
    private static extern bool PeekMessageW(out Message message, IntPtr window,
        uint filterMin, uint filterMax, uint remove);

    [DllImport("user32.dll", ExactSpelling = true)]
    private static extern void PostQuitMessage(int exitCode);

    private delegate void TimerProc(IntPtr window, uint message, UIntPtr id, uint time);

    [DllImport("user32.dll", ExactSpelling = true, SetLastError = true)]
    private static extern UIntPtr SetTimer(IntPtr window, UIntPtr id, uint milliseconds,
        TimerProc callback);

    [DllImport("user32.dll", ExactSpelling = true)]
    [return: MarshalAs(UnmanagedType.Bool)]
    private static extern bool KillTimer(IntPtr window, UIntPtr id);
}

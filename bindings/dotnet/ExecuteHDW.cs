// ExecuteHDW.dll for .NET programs on Windows (C#, P/Invoke). Add this file
// to the project: it is written in C# 4 and needs no encoding provider. It
// is tested compiled on its own as C# 4 (-langversion:4) against .NET Core
// 2.1 and 2.2, and run there; it is not tested compiled against, or run on,
// .NET Framework or .NET 5 and later.
//
//   HdwOutcome outcome = Hdw.Call(null);          // <InstallDir>\KVT.exe d
//   if (outcome.Kind == HdwOutcomeKind.Answer) Console.WriteLine(outcome.Text);
//
// NativeMethods.ExecuteHDW is the declaration itself, for a host that reads
// the result area on its own. Hdw.Call makes the call and tells what came of
// it: the outcome's kind, the launch result (or that nothing was launched),
// the area's bytes and the text, the fixed messages as the Chinese text they
// are.
//
// The process loads only the module of its own bitness: platform target x86
// the 32-bit ExecuteHDW.dll, x64 the 64-bit one, AnyCPU whichever the
// process gets (64-bit on 64-bit Windows unless "Prefer 32-bit"). The wrong
// one throws BadImageFormatException.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace ExecuteHdw
{
    /// <summary>The declaration of the module's one export.</summary>
    public static class NativeMethods
    {
        /// <summary>Bytes in the result area.</summary>
        public const int AreaSize = 40;

        /// <summary>The most bytes of a child's answer that the area keeps.</summary>
        public const int AnswerSize = 20;

        /// <summary>The code page of the fixed messages.</summary>
        public const int CodePage = 936;

        /// <summary>
        /// A value the module never writes to <c>started</c> (it writes 0 or 1
        /// once it has tried a launch): set it before the call to tell
        /// "nothing was launched" from "the launch failed".
        /// </summary>
        public const int StartedUntouched = -1;

        /// <summary>
        /// Runs "&lt;InstallDir&gt;\KVT.exe d" (commandLine null) or the
        /// host's own command line, waits for it while dispatching the calling
        /// thread's window messages, and returns the address of the module's
        /// 40-byte result area, or IntPtr.Zero.
        /// </summary>
        /// <remarks>
        /// cdecl: the default, stdcall, is wrong in a 32-bit process. The
        /// return type is IntPtr, never string: the marshaller would free the
        /// module's own area with CoTaskMemFree and decode it in the wrong
        /// code page. <c>started</c> is ref, not out, and set to
        /// <see cref="StartedUntouched"/> before the call, because the module
        /// leaves it alone when nothing was launched. The command line goes
        /// out in the system's ANSI code page, as the module passes it on; a
        /// character that code page lacks throws ArgumentException before
        /// anything runs, instead of a look-alike ("best fit") character
        /// taking its place: U+FF02 would otherwise arrive as a quote.
        /// </remarks>
        [DllImport("ExecuteHDW.dll", CallingConvention = CallingConvention.Cdecl,
            BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern IntPtr ExecuteHDW(ref int started,
            [MarshalAs(UnmanagedType.LPStr)] string commandLine);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true,
            SetLastError = true)]
        internal static extern int MultiByteToWideChar(uint codePage, uint flags,
            byte[] multiByte, int multiByteLength, [Out] char[] wide, int wideLength);

        [DllImport("user32.dll", ExactSpelling = true, SetLastError = true)]
        internal static extern uint MsgWaitForMultipleObjectsEx(uint count, IntPtr[] handles,
            uint milliseconds, uint wakeMask, uint flags);

        [DllImport("user32.dll", ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.Bool)]
        internal static extern bool PeekMessageW(out Message message, IntPtr window,
            uint filterMin, uint filterMax, uint remove);

        [DllImport("user32.dll", ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.Bool)]
        internal static extern bool TranslateMessage(ref Message message);

        [DllImport("user32.dll", ExactSpelling = true)]
        internal static extern IntPtr DispatchMessageW(ref Message message);

        [DllImport("user32.dll", ExactSpelling = true)]
        internal static extern void PostQuitMessage(int exitCode);

        /// <summary>MSG.</summary>
        [StructLayout(LayoutKind.Sequential)]
        internal struct Message
        {
            public IntPtr Window;
            public uint Id;
            public IntPtr WParam;
            public IntPtr LParam;
            public uint Time;
            public int X;
            public int Y;
        }
    }

    /// <summary>What a call came to.</summary>
    public enum HdwOutcomeKind
    {
        /// <summary>The child's answer: the first 20 bytes it wrote.</summary>
        Answer,

        /// <summary>
        /// The call returned null: the child's answer begins with a space
        /// (the child started), or no pipe could be made (nothing was
        /// launched).
        /// </summary>
        Null,

        /// <summary>
        /// 读取注册表错误! The key HKLM\SOFTWARE\Tavrel\KVT cannot be opened;
        /// nothing was launched.
        /// </summary>
        RegistryKeyMessage,

        /// <summary>
        /// 读取注册表键值错误! Its value InstallDir cannot be read; nothing
        /// was launched.
        /// </summary>
        RegistryValueMessage,

        /// <summary>
        /// 读取数据管道错误! The child started but wrote nothing, or its
        /// output could not be read.
        /// </summary>
        PipeMessage,

        /// <summary>
        /// The child could not be started. The text is the default command
        /// line and the error code, "C:\Program Files\tavrel\KVT\KVT.exe d-2",
        /// in the system's ANSI code page, as the install directory is.
        /// </summary>
        LaunchFailed,
    }

    /// <summary>
    /// One call's outcome, copied out of the result area when the call
    /// returned: it stays valid after the next call.
    /// </summary>
    public sealed class HdwOutcome
    {
        internal HdwOutcome(HdwOutcomeKind kind, int started, byte[] area,
            byte[] answer, string text, int? launchErrorCode)
        {
            Kind = kind;
            Started = started;
            Area = area;
            Answer = answer;
            Text = text;
            LaunchErrorCode = launchErrorCode;
        }

        public HdwOutcomeKind Kind { get; private set; }

        /// <summary>
        /// The launch result as the module left it: 1 the child started, 0 the
        /// launch failed, <see cref="NativeMethods.StartedUntouched"/> (-1)
        /// nothing was launched.
        /// </summary>
        public int Started { get; private set; }

        /// <summary>True when nothing was launched (a registry message).</summary>
        public bool StartedUntouched
        {
            get { return Started == NativeMethods.StartedUntouched; }
        }

        /// <summary>
        /// The area's bytes up to its first zero byte, at most 40, as a C host
        /// reads the text; null when the call returned null. Bytes after a
        /// 20-byte answer are left from an earlier call's text.
        /// </summary>
        public byte[] Area { get; private set; }

        /// <summary>
        /// For <see cref="HdwOutcomeKind.Answer"/>, the bytes the child wrote,
        /// at most 20, up to the first zero byte; otherwise null.
        /// </summary>
        public byte[] Answer { get; private set; }

        /// <summary>
        /// The text of the outcome: the answer decoded from code page 936, the
        /// fixed message, or the launch-failure text decoded from the system's
        /// ANSI code page; null for <see cref="HdwOutcomeKind.Null"/>.
        /// </summary>
        public string Text { get; private set; }

        /// <summary>
        /// For <see cref="HdwOutcomeKind.LaunchFailed"/>, the system error
        /// code at the end of the text (2: the file was not found); null when
        /// the text was cut before it. The text is cut to 39 bytes, so with a
        /// long install directory the last digits of the code may be missing.
        /// </summary>
        public int? LaunchErrorCode { get; private set; }

        public override string ToString()
        {
            return Kind + " (started " + Started + "): " + (Text ?? "null");
        }
    }

    /// <summary>The call, with its outcome in .NET terms.</summary>
    public static class Hdw
    {
        // 读取注册表错误!
        private static readonly byte[] RegistryKeyBytes =
        {
            0xb6, 0xc1, 0xc8, 0xa1, 0xd7, 0xa2, 0xb2, 0xe1, 0xb1, 0xed, 0xb4, 0xed,
            0xce, 0xf3, 0x21,
        };

        // 读取注册表键值错误!
        private static readonly byte[] RegistryValueBytes =
        {
            0xb6, 0xc1, 0xc8, 0xa1, 0xd7, 0xa2, 0xb2, 0xe1, 0xb1, 0xed, 0xbc, 0xfc,
            0xd6, 0xb5, 0xb4, 0xed, 0xce, 0xf3, 0x21,
        };

        // 读取数据管道错误!
        private static readonly byte[] PipeBytes =
        {
            0xb6, 0xc1, 0xc8, 0xa1, 0xca, 0xfd, 0xbe, 0xdd, 0xb9, 0xdc, 0xb5, 0xc0,
            0xb4, 0xed, 0xce, 0xf3, 0x21,
        };

        // The same messages as text, written as escapes so that they are the
        // same whatever encoding the compiler reads this file in.
        public const string RegistryKeyMessage =
            "\u8bfb\u53d6\u6ce8\u518c\u8868\u9519\u8bef!";
        public const string RegistryValueMessage =
            "\u8bfb\u53d6\u6ce8\u518c\u8868\u952e\u503c\u9519\u8bef!";
        public const string PipeMessage =
            "\u8bfb\u53d6\u6570\u636e\u7ba1\u9053\u9519\u8bef!";

        // The default command line ends in this, followed by the code.
        private const string LaunchFailureMarker = "\\KVT.exe d-";

        // The area is the module's, shared by every call in the process: calls
        // made through here run one at a time, so that each outcome is the
        // call's own. A call made from a window procedure during another
        // call's wait, on the same thread, still goes ahead (a mutex is
        // reentrant: the lock is the thread's already). A kernel mutex, not a
        // Monitor, so that a thread waiting for it can dispatch its messages
        // meanwhile. Never disposed, so its handle stays valid.
        private static readonly Mutex CallLock = new Mutex();

        // The code page argument of MultiByteToWideChar for the system's ANSI
        // code page (CP_ACP).
        private const uint AnsiCodePage = 0;

        private const uint Infinite = 0xFFFFFFFF;
        private const uint WaitObject0 = 0;
        private const uint WaitAbandoned0 = 0x80;
        private const uint QsAllInput = 0x04FF;
        private const uint MwmoInputAvailable = 0x0004;
        private const uint PmRemove = 0x0001;
        private const uint WmQuit = 0x0012;

        /// <summary>
        /// Runs "&lt;InstallDir&gt;\KVT.exe d" (commandLine null) or the given
        /// command line and waits for it, dispatching the calling thread's
        /// window messages meanwhile, so call it from the thread whose windows
        /// should stay responsive. Throws ArgumentException, having launched
        /// nothing, when the command line holds a character that the system's
        /// ANSI code page lacks.
        /// </summary>
        public static HdwOutcome Call(string commandLine = null)
        {
            TakeCallLockDispatchingMessages();
            try
            {
                int started = NativeMethods.StartedUntouched;
                IntPtr address = NativeMethods.ExecuteHDW(ref started, commandLine);
                if (address == IntPtr.Zero)
                    return new HdwOutcome(HdwOutcomeKind.Null, started, null, null, null, null);
                var bytes = new byte[NativeMethods.AreaSize];
                Marshal.Copy(address, bytes, 0, bytes.Length);
                return OutcomeOf(started, bytes);
            }
            finally
            {
                CallLock.ReleaseMutex();
            }
        }

        // Waits for the lock as the call waits for its child: dispatching the
        // calling thread's messages, so that a thread whose call waits for
        // another thread's keeps its windows responsive. The lock comes first
        // in the wait, so once free it is taken however busy the queue is. A
        // WM_QUIT removed meanwhile is posted again once the lock is taken,
        // for the host's own loop to see.
        private static void TakeCallLockDispatchingMessages()
        {
            IntPtr[] handles = { CallLock.SafeWaitHandle.DangerousGetHandle() };
            int? quitCode = null;
            for (;;)
            {
                uint woken = NativeMethods.MsgWaitForMultipleObjectsEx(1, handles, Infinite,
                    QsAllInput, MwmoInputAvailable);
                // Abandoned: a thread ended holding it; the lock is this one's now.
                if (woken == WaitObject0 || woken == WaitAbandoned0) break;
                if (woken != WaitObject0 + 1) throw new InvalidOperationException(
                    "MsgWaitForMultipleObjectsEx failed with error " + Marshal.GetLastWin32Error());
                DispatchOneMessage(ref quitCode);
            }
            if (quitCode.HasValue) NativeMethods.PostQuitMessage(quitCode.Value);
        }

        // Removes one message, if any, and dispatches it; a WM_QUIT is kept back.
        private static void DispatchOneMessage(ref int? quitCode)
        {
            NativeMethods.Message message;
            if (!NativeMethods.PeekMessageW(out message, IntPtr.Zero, 0, 0, PmRemove)) return;
            if (message.Id == WmQuit)
            {
                quitCode = unchecked((int)message.WParam.ToInt64());
                return;
            }
            NativeMethods.TranslateMessage(ref message);
            NativeMethods.DispatchMessageW(ref message);
        }

        // Which outcome the launch result and the area's bytes make. A message
        // counts only with the launch result that goes with it, so a child
        // whose answer reads like a registry message is still an answer.
        private static HdwOutcome OutcomeOf(int started, byte[] bytes)
        {
            byte[] area = UpToZero(bytes, NativeMethods.AreaSize);
            if (started == 0)
            {
                string failure = Decode(area, AnsiCodePage);
                return new HdwOutcome(HdwOutcomeKind.LaunchFailed, started, area, null,
                    failure, LaunchErrorCodeOf(failure));
            }
            if (started == NativeMethods.StartedUntouched)
            {
                if (SameBytes(area, RegistryKeyBytes))
                    return new HdwOutcome(HdwOutcomeKind.RegistryKeyMessage, started, area,
                        null, RegistryKeyMessage, null);
                if (SameBytes(area, RegistryValueBytes))
                    return new HdwOutcome(HdwOutcomeKind.RegistryValueMessage, started, area,
                        null, RegistryValueMessage, null);
            }
            else if (SameBytes(area, PipeBytes))
            {
                return new HdwOutcome(HdwOutcomeKind.PipeMessage, started, area, null,
                    PipeMessage, null);
            }
            // An answer of 20 bytes has no zero byte of its own: what follows
            // it in the area is left from an earlier text, not the child's.
            byte[] answer = UpToZero(bytes, NativeMethods.AnswerSize);
            return new HdwOutcome(HdwOutcomeKind.Answer, started, area, answer,
                Decode(answer, (uint)NativeMethods.CodePage), null);
        }

        private static byte[] UpToZero(byte[] bytes, int limit)
        {
            int length = Array.IndexOf(bytes, (byte)0, 0, limit);
            if (length < 0) length = limit;
            var result = new byte[length];
            Array.Copy(bytes, result, length);
            return result;
        }

        private static bool SameBytes(byte[] left, byte[] right)
        {
            if (left.Length != right.Length) return false;
            for (int i = 0; i < left.Length; i++)
            {
                if (left[i] != right[i]) return false;
            }
            return true;
        }

        // Through the system's own conversion: .NET Core and later have no
        // Encoding for code page 936, nor for the ANSI code page, without
        // CodePagesEncodingProvider.
        private static string Decode(byte[] bytes, uint codePage)
        {
            if (bytes.Length == 0) return string.Empty;
            int length = NativeMethods.MultiByteToWideChar(codePage, 0, bytes, bytes.Length,
                null, 0);
            if (length <= 0) throw new InvalidOperationException("MultiByteToWideChar(" +
                codePage + ") failed with error " + Marshal.GetLastWin32Error());
            var text = new char[length];
            NativeMethods.MultiByteToWideChar(codePage, 0, bytes, bytes.Length, text, length);
            return new string(text);
        }

        // "...\KVT.exe d-2" gives 2; "--5" after the marker gives -5.
        private static int? LaunchErrorCodeOf(string text)
        {
            int marker = text.LastIndexOf(LaunchFailureMarker, StringComparison.Ordinal);
            if (marker < 0) return null;
            int value;
            string digits = text.Substring(marker + LaunchFailureMarker.Length);
            if (digits.Length == 0 || !int.TryParse(digits,
                System.Globalization.NumberStyles.AllowLeadingSign,
                System.Globalization.CultureInfo.InvariantCulture, out value))
                return null;
            return value;
        }
    }
}

using System;
using System.Globalization;
using System.IO;
using System.Text;

namespace ErpWriteTool
{
    // Entry point of runner.exe: writes shipment records into JTL-Wawi.
    // With nine arguments it writes one record: exit code 0 means it was
    // written; every failure ends with 1 and says why on standard output.
    // With the one argument RowsForm.Marker it writes the records that come
    // on standard input (RowsForm). Single-threaded.
    //
    // Arguments: server dbname dbuser dbpass kuser id versanddatum trackingid versandinfo
    public class Program
    {
        private const int RequiredArgs = 9;

        public static int Main(string[] args)
        {
            UseUtf8Output();
            try
            {
                return Execute(args);
            }
            catch (Exception e)
            {
                Console.Out.WriteLine("unexpected failure: " + OneLine(MessageOf(e)));
                return 1;
            }
            finally
            {
                Console.Out.Flush();
            }
        }

        private static int Execute(string[] args)
        {
            ValidateAssembly validation;
            try
            {
                validation = new ValidateAssembly();
            }
            catch (Exception e)
            {
                // A problem of the installation that the check could not judge:
                // no library file, no readable version, no readable registry.
                Console.Out.WriteLine(OneLine(MessageOf(e)));
                return 1;
            }
            if (!validation.IsValid)
            {
                Console.Out.WriteLine("assembly is not valid");
                return 1;
            }

            if (args.Length == 1 && args[0] == RowsForm.Marker)
            {
                return RowsForm.Serve();
            }
            if (args.Length != RequiredArgs)
            {
                Console.Out.WriteLine("incorrect number of command line args");
                return 1;
            }

            Answer answer = new RecordWriter(args[0], args[1], args[2], args[3], args[4])
                .Write(args[5], args[6], args[7], args[8]);
            Console.Out.Write(answer.Text);
            return answer.Code;
        }

        // The message of an error, never empty: an empty text on standard
        // output would read as no failure at all.
        internal static string MessageOf(Exception e)
        {
            string message = e.Message;
            return string.IsNullOrEmpty(message) ? e.GetType().FullName : message;
        }

        internal static string OneLine(string text)
        {
            return text.Replace("\r\n", " ").Replace('\r', ' ').Replace('\n', ' ');
        }

        // Double-quoted with backslash escapes, so that blanks and empty texts
        // are visible in the message.
        internal static string Quote(string text)
        {
            var sb = new StringBuilder("\"");
            foreach (char c in text)
            {
                switch (c)
                {
                    case '"': sb.Append("\\\""); break;
                    case '\\': sb.Append("\\\\"); break;
                    case '\n': sb.Append("\\n"); break;
                    case '\r': sb.Append("\\r"); break;
                    case '\t': sb.Append("\\t"); break;
                    default:
                        if (c < 0x20)
                        {
                            sb.AppendFormat(CultureInfo.InvariantCulture, "\\x{0:x2}", (int)c);
                        }
                        else
                        {
                            sb.Append(c);
                        }
                        break;
                }
            }
            return sb.Append('"').ToString();
        }

        // Lumeport reads the output as UTF-8 with plain line feeds on every
        // platform; the console's code page would garble the ERP's German
        // messages. The console's own settings are left alone.
        private static void UseUtf8Output()
        {
            var stdout = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
            stdout.NewLine = "\n";
            stdout.AutoFlush = true;
            Console.SetOut(stdout);
        }
    }
}

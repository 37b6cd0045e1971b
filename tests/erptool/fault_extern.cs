// A misbehaving JTLwawiExtern.dll for tests of the ERP write tool. Compiled
// with one of these symbols:
//   CTOR_THROWS    the entry object cannot be created
//   NO_ENTRY_CLASS the library lacks the entry class
//   SILENT_APPLY   Apply fails with an error whose message is empty
//   HANG_ON_HANG   Add never returns for the order reference "hang"; for
//                  "slow" it makes a file "slow.started" beside the library
//                  and returns once a file "slow.go" lies there; Apply books the order reference
//                  and the process id as a JSON array line into ledger.jsonl
//                  beside the library
//   AFTER_APPLY    books as HANG_ON_HANG does, then, the first time an order
//                  reference is booked, misbehaves for some: "stray" writes
//                  stray bytes straight to standard output, "die" ends the
//                  process, "cut" writes the start of an answer and ends the
//                  process
//   DOWN_UNTIL_UP  the importer cannot be opened (a connection error) until a
//                  file "up" lies beside the library; books as HANG_ON_HANG
//   STUCK_UNTIL_UP Add does not return until a file "up" lies beside the
//                  library; books as HANG_ON_HANG
using System;

[assembly: System.Reflection.AssemblyVersion("1.5.55.4")]
[assembly: System.Reflection.AssemblyFileVersion("1.5.55.4")]

namespace JTLwawiExtern
{
#if !NO_ENTRY_CLASS
    public class CJTLwawiExtern
    {
        public CJTLwawiExtern()
        {
#if CTOR_THROWS
            throw new InvalidOperationException("Lizenz abgelaufen\nbitte erneuern");
#endif
        }

        public VersanddatenImport.VersanddatenImporter VersanddatenImporter(
            string server, string dbname, string user, string password, int kuser)
        {
#if DOWN_UNTIL_UP
            if (!VersanddatenImport.VersanddatenImporter.Up())
            {
                throw new InvalidOperationException(
                    "Es konnte keine Verbindung zur Datenbank hergestellt werden: Zeitüberschreitung");
            }
#endif
            return new VersanddatenImport.VersanddatenImporter();
        }
    }
#endif
}

namespace JTLwawiExtern.VersanddatenImport
{
    public class VersanddatenImporter
    {
#if HANG_ON_HANG || AFTER_APPLY || DOWN_UNTIL_UP || STUCK_UNTIL_UP
        private string added;
#endif

        internal static bool Up()
        {
            string folder = System.IO.Path.GetDirectoryName(typeof(VersanddatenImporter).Assembly.Location);
            return System.IO.File.Exists(System.IO.Path.Combine(folder, "up"));
        }

        public void Add(string id, DateTime versanddatum, string trackingid, string versandinfo)
        {
#if HANG_ON_HANG
            if (id == "hang")
            {
                System.Threading.Thread.Sleep(System.Threading.Timeout.Infinite);
            }
            if (id == "slow")
            {
                string folder = System.IO.Path.GetDirectoryName(typeof(VersanddatenImporter).Assembly.Location);
                System.IO.File.WriteAllText(System.IO.Path.Combine(folder, "slow.started"), "");
                while (!System.IO.File.Exists(System.IO.Path.Combine(folder, "slow.go")))
                {
                    System.Threading.Thread.Sleep(20);
                }
            }
            added = id;
#endif
#if STUCK_UNTIL_UP
            while (!Up())
            {
                System.Threading.Thread.Sleep(100);
            }
#endif
#if AFTER_APPLY || DOWN_UNTIL_UP || STUCK_UNTIL_UP
            added = id;
#endif
        }

        public void Apply()
        {
#if SILENT_APPLY
            throw new Exception("");
#endif
#if HANG_ON_HANG || AFTER_APPLY || DOWN_UNTIL_UP || STUCK_UNTIL_UP
            string folder = System.IO.Path.GetDirectoryName(typeof(VersanddatenImporter).Assembly.Location);
            string ledger = System.IO.Path.Combine(folder, "ledger.jsonl");
            bool again = System.IO.File.Exists(ledger) && System.IO.File.ReadAllText(ledger).Contains("[\"" + added + "\",");
            System.IO.File.AppendAllText(ledger,
                "[\"" + added + "\", " + System.Diagnostics.Process.GetCurrentProcess().Id + "]\n");
#endif
#if AFTER_APPLY
            var raw = Console.OpenStandardOutput();
            if (again)
            {
            }
            else if (added == "stray")
            {
                raw.Write(new byte[] { (byte)'o', (byte)'k', (byte)'\n' }, 0, 3);
                raw.Flush();
            }
            else if (added == "die")
            {
                Environment.Exit(0);
            }
            else if (added == "cut")
            {
                raw.Write(new byte[] { (byte)'1', (byte)':', (byte)'0', (byte)',' }, 0, 4);
                raw.Flush();
                Environment.Exit(0);
            }
#endif
        }
    }
}

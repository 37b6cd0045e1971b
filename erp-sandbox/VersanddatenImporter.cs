using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;
using System.Threading;

namespace JTLwawiExtern.VersanddatenImport
{
    // Collects shipping records with Add and books them with Apply. Instead of
    // a database the sandbox keeps a ledger file, ledger.jsonl, beside the
    // library: one JSON array per booked record holding the five connection
    // values and the four record values, the date in ISO form. Used by one
    // thread; separate processes may append to the same ledger.
    public class VersanddatenImporter
    {
        public const string LedgerFileName = "ledger.jsonl";

        private readonly string server;
        private readonly string dbname;
        private readonly string user;
        private readonly string password;
        private readonly int kuser;
        private readonly List<string> pending = new List<string>();

        internal VersanddatenImporter(string server, string dbname, string user, string password, int kuser)
        {
            this.server = server;
            this.dbname = dbname;
            this.user = user;
            this.password = password;
            this.kuser = kuser;
        }

        public void Add(string id, DateTime versanddatum, string trackingid, string versandinfo)
        {
            if (string.IsNullOrEmpty(id))
            {
                throw new WawiException(
                    "Der Versanddatensatz wurde abgelehnt: die Auftragsnummer fehlt.");
            }
            var line = new StringBuilder("[");
            AppendString(line, server).Append(',');
            AppendString(line, dbname).Append(',');
            AppendString(line, user).Append(',');
            AppendString(line, password).Append(',');
            line.Append(kuser.ToString(CultureInfo.InvariantCulture)).Append(',');
            AppendString(line, id).Append(',');
            AppendString(line, versanddatum.ToString("yyyy-MM-dd'T'HH:mm:ss", CultureInfo.InvariantCulture)).Append(',');
            AppendString(line, trackingid).Append(',');
            AppendString(line, versandinfo).Append("]\n");
            pending.Add(line.ToString());
        }

        // Appends every pending record to the ledger in one write. The ledger is
        // opened even when nothing is pending, so a call leaves a trace.
        public void Apply()
        {
            byte[] bytes = new UTF8Encoding(false).GetBytes(string.Concat(pending));
            string path = Path.Combine(LibraryFolder(), LedgerFileName);
            for (int attempt = 1; ; attempt++)
            {
                try
                {
                    using (var ledger = new FileStream(path, FileMode.Append, FileAccess.Write, FileShare.Read))
                    {
                        ledger.Write(bytes, 0, bytes.Length);
                    }
                    break;
                }
                catch (IOException)
                {
                    // Another process holds the ledger on Windows; it lets go soon.
                    if (attempt == 50 || !File.Exists(path))
                    {
                        throw;
                    }
                    Thread.Sleep(20);
                }
            }
            pending.Clear();
        }

        private static string LibraryFolder()
        {
            return Path.GetDirectoryName(typeof(VersanddatenImporter).Assembly.Location);
        }

        private static StringBuilder AppendString(StringBuilder sb, string text)
        {
            if (text == null)
            {
                return sb.Append("null");
            }
            sb.Append('"');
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
                            sb.AppendFormat(CultureInfo.InvariantCulture, "\\u{0:x4}", (int)c);
                        }
                        else
                        {
                            sb.Append(c);
                        }
                        break;
                }
            }
            return sb.Append('"');
        }
    }
}

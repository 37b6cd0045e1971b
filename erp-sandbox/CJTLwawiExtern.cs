using System;

namespace JTLwawiExtern
{
    // Entry object of the sandbox ERP library: hands out shipping-data
    // importers bound to one database and ERP user. Used by one thread.
    // When a file "password" lies beside the library, the database login
    // takes only the password it holds (its UTF-8 text, a final line break
    // left out), as a real database server refuses a wrong one.
    public class CJTLwawiExtern
    {
        public const string PasswordFileName = "password";

        // The real library loads the ERP's business assemblies and opens its
        // first connection once per process, which takes far longer than a
        // record. ERP_SANDBOX_START_SECONDS (for example 0.3) makes the
        // sandbox cost that much once per process, for benchmarks.
        static CJTLwawiExtern()
        {
            string text = Environment.GetEnvironmentVariable("ERP_SANDBOX_START_SECONDS");
            double seconds;
            if (!string.IsNullOrEmpty(text) &&
                double.TryParse(text, System.Globalization.NumberStyles.Float,
                                System.Globalization.CultureInfo.InvariantCulture, out seconds) &&
                seconds > 0)
            {
                System.Threading.Thread.Sleep(TimeSpan.FromSeconds(seconds));
            }
        }

        public CJTLwawiExtern()
        {
        }

        // Opens the shipping-data importer for a database. Like the real ERP it
        // refuses to work without a database server.
        public VersanddatenImport.VersanddatenImporter VersanddatenImporter(
            string server, string dbname, string user, string password, int kuser)
        {
            if (string.IsNullOrEmpty(server))
            {
                throw new WawiException(
                    "Es konnte keine Verbindung zur Datenbank hergestellt werden: kein Datenbankserver angegeben.");
            }
            string folder = System.IO.Path.GetDirectoryName(typeof(CJTLwawiExtern).Assembly.Location);
            string passwordFile = System.IO.Path.Combine(folder, PasswordFileName);
            if (System.IO.File.Exists(passwordFile))
            {
                string expected = System.IO.File.ReadAllText(passwordFile, new System.Text.UTF8Encoding(false));
                if (expected.EndsWith("\n"))
                {
                    expected = expected.Substring(0, expected.Length - 1);
                }
                if (password != expected)
                {
                    throw new WawiException(
                        "Es konnte keine Verbindung zur Datenbank hergestellt werden: Anmeldung fehlgeschlagen für Benutzer \"" + user + "\".");
                }
            }
            return new VersanddatenImport.VersanddatenImporter(server, dbname, user, password, kuser);
        }
    }

    // An error reported by the sandbox ERP; its message is meant for the user.
    public class WawiException : Exception
    {
        public WawiException(string message) : base(message)
        {
        }
    }
}

using System;
using System.Globalization;
using System.Runtime.CompilerServices;

namespace ErpWriteTool
{
    // What writing one record gives: the exit code of the nine-argument form
    // and the text it writes on standard output. The rows form answers with
    // RowsCode, which tells an ERP that cannot be opened apart from a
    // refused record; the nine-argument form has only the exit code 1 for
    // both.
    public struct Answer
    {
        // The rows form's answer when the ERP's importer could not be opened
        // with the connection settings: the record was not written and is
        // not refused either.
        public const int UnreachableCode = 2;

        public int Code;
        public string Text;
        public bool Unreachable;

        public static readonly Answer Written = new Answer { Code = 0, Text = "" };

        public static Answer Failed(string text)
        {
            return new Answer { Code = 1, Text = text };
        }

        public static Answer CannotOpen(string text)
        {
            return new Answer { Code = 1, Text = text, Unreachable = true };
        }

        public int RowsCode
        {
            get { return Unreachable ? UnreachableCode : Code; }
        }
    }

    // One connection's settings and the records written with them, each
    // through the same steps and with the same messages, whichever form of
    // the tool asked. The entry object is created at the first record that
    // gets that far and kept for the next ones. Single-threaded.
    public class RecordWriter
    {
        private readonly string server;
        private readonly string dbname;
        private readonly string dbuser;
        private readonly string dbpass;
        private readonly string kuserText;
        // A TrackingImport once created. Typed loosely, so that loading this
        // class does not make the runtime load the ERP library before
        // ValidateAssembly has attached the resolver.
        private object import;

        public RecordWriter(string server, string dbname, string dbuser, string dbpass, string kuser)
        {
            this.server = server;
            this.dbname = dbname;
            this.dbuser = dbuser;
            this.dbpass = dbpass;
            kuserText = kuser;
        }

        public Answer Write(string id, string date, string trackingid, string versandinfo)
        {
            int kuser;
            if (!int.TryParse(kuserText, NumberStyles.Integer, CultureInfo.InvariantCulture, out kuser))
            {
                return Answer.Failed("invalid user key " + Program.Quote(kuserText) + ": not a 32-bit integer\n");
            }
            try
            {
                return WriteWithLibrary(kuser, id, date, trackingid, versandinfo);
            }
            catch (Exception e)
            {
                // The ERP library could not be loaded while WriteWithLibrary was
                // being prepared; nothing has been written.
                return Answer.Failed("cannot create the ERP entry object: " + Program.OneLine(Program.MessageOf(e)) + "\n");
            }
        }

        // Opens the ERP's shipping-data importer with the connection
        // settings and closes it again, adding no record: the steps and
        // messages of a record up to the importer, and the answer a record
        // would get when the importer cannot be opened.
        public Answer Open()
        {
            int kuser;
            if (!int.TryParse(kuserText, NumberStyles.Integer, CultureInfo.InvariantCulture, out kuser))
            {
                return Answer.Failed("invalid user key " + Program.Quote(kuserText) + ": not a 32-bit integer\n");
            }
            try
            {
                return OpenWithLibrary(kuser);
            }
            catch (Exception e)
            {
                return Answer.Failed("cannot create the ERP entry object: " + Program.OneLine(Program.MessageOf(e)) + "\n");
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private Answer OpenWithLibrary(int kuser)
        {
            string failure;
            TrackingImport tracking = Entry(kuser, out failure);
            if (tracking == null)
            {
                return Answer.Failed(failure);
            }
            try
            {
                failure = tracking.OpenAndClose();
            }
            catch (Exception e)
            {
                // As in WriteWithLibrary: what the runtime raises before the
                // importer is asked for, such as a library part it cannot load.
                return Answer.Failed(Program.MessageOf(e));
            }
            return failure.Length == 0 ? Answer.Written : Answer.CannotOpen(failure);
        }

        // The TrackingImport of these settings, created at the first use;
        // null with the message when the entry object cannot be created.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private TrackingImport Entry(int kuser, out string failure)
        {
            failure = "";
            var tracking = import as TrackingImport;
            if (tracking == null)
            {
                try
                {
                    tracking = new TrackingImport(server, dbname, dbuser, dbpass, kuser);
                }
                catch (Exception e)
                {
                    failure = "cannot create the ERP entry object: " + Program.OneLine(Program.MessageOf(e)) + "\n";
                    return null;
                }
                import = tracking;
            }
            return tracking;
        }

        // Kept out of line: the first method that mentions the ERP library's
        // types makes the runtime load it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private Answer WriteWithLibrary(int kuser, string id, string dateText, string trackingid, string versandinfo)
        {
            string entryFailure;
            TrackingImport tracking = Entry(kuser, out entryFailure);
            if (tracking == null)
            {
                return Answer.Failed(entryFailure);
            }

            DateTime versanddatum;
            if (!ShippingDate.TryParse(dateText, out versanddatum))
            {
                return Answer.Failed(ShippingDate.Refusal(dateText));
            }

            string failure;
            bool unreachable = false;
            try
            {
                failure = tracking.Run(id, versanddatum, trackingid, versandinfo, out unreachable);
            }
            catch (Exception e)
            {
                // Run guards each of its steps; this catches what the runtime
                // raises before Run starts, such as a library part it cannot load.
                failure = Program.MessageOf(e);
            }
            if (failure.Length == 0)
            {
                return Answer.Written;
            }
            return unreachable ? Answer.CannotOpen(failure) : Answer.Failed(failure);
        }
    }
}

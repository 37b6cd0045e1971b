using System;
using System.IO;
using System.Text;

namespace ErpWriteTool
{
    // The rows-on-standard-input form: one process writes the records of a
    // whole file. Standard input brings the five connection settings once,
    // then four values per record. The tool says "read" once it holds a
    // record and touches the ERP for it only after Lumeport's "write"; then
    // it answers on standard output before it reads the next. Every value and
    // answer is a field: its length in UTF-8 bytes in decimal digits, a
    // colon, the bytes, a comma. The end of the input before a record, or
    // instead of "write", ends the process with exit code 0 and nothing
    // written. Instead of "write", "open" asks the tool to open the ERP's
    // shipping-data importer with the connection settings and close it
    // again, adding nothing: a check of the settings before the first file.
    // See README.md for the whole exchange.
    public static class RowsForm
    {
        public const string Marker = "--rows-on-stdin";
        private const string ReadWord = "read";
        private const string WriteWord = "write";
        private const string OpenWord = "open";

        public static int Serve()
        {
            Stream output = Console.OpenStandardOutput();
            var input = new FieldReader(new BufferedStream(Console.OpenStandardInput()));
            // Whatever the ERP library prints during a record joins that
            // record's message, as in the nine-argument form; it must never
            // reach the answers themselves.
            TextWriter consoleOut = Console.Out;
            try
            {
                string[] settings = input.ReadGroup(5);
                if (settings == null)
                {
                    return 0;
                }
                var writer = new RecordWriter(settings[0], settings[1], settings[2], settings[3], settings[4]);
                for (;;)
                {
                    string[] row = input.ReadGroup(4);
                    if (row == null)
                    {
                        return 0;
                    }
                    // Until Lumeport has noted that this record may be
                    // written, it must not be: a crash of Lumeport now
                    // leaves it simply unwritten, never in doubt.
                    WriteField(output, ReadWord);
                    output.Flush();
                    string[] go = input.ReadGroup(1);
                    if (go == null)
                    {
                        return 0;
                    }
                    if (go[0] != WriteWord && go[0] != OpenWord)
                    {
                        throw new InvalidDataException("the record was followed by " + Program.Quote(go[0]) + " instead of " + Program.Quote(WriteWord) + " or " + Program.Quote(OpenWord));
                    }
                    var printed = new StringWriter();
                    printed.NewLine = "\n";
                    Console.SetOut(printed);
                    Answer answer = go[0] == OpenWord ? writer.Open() : writer.Write(row[0], row[1], row[2], row[3]);
                    Console.SetOut(consoleOut);
                    string text = answer.Code == 0 ? "" : printed.ToString() + answer.Text;
                    WriteField(output, answer.RowsCode.ToString(System.Globalization.CultureInfo.InvariantCulture));
                    WriteField(output, text);
                    output.Flush();
                }
            }
            catch (InvalidDataException e)
            {
                Console.SetOut(consoleOut);
                Console.Out.WriteLine("cannot read the rows on standard input: " + e.Message);
                return 1;
            }
        }

        private static readonly UTF8Encoding Utf8 = new UTF8Encoding(false);

        private static void WriteField(Stream output, string text)
        {
            byte[] bytes = Utf8.GetBytes(text);
            byte[] head = Encoding.ASCII.GetBytes(bytes.Length.ToString(System.Globalization.CultureInfo.InvariantCulture) + ":");
            output.Write(head, 0, head.Length);
            output.Write(bytes, 0, bytes.Length);
            output.WriteByte((byte)',');
        }
    }

    // Reads fields (length, colon, UTF-8 bytes, comma) from a stream.
    public class FieldReader
    {
        private const int MaxLengthDigits = 9;
        private readonly Stream input;
        private readonly UTF8Encoding utf8 = new UTF8Encoding(false, true);

        public FieldReader(Stream input)
        {
            this.input = input;
        }

        // `count` fields; null when the input ends before the first of them.
        public string[] ReadGroup(int count)
        {
            var fields = new string[count];
            for (int i = 0; i < count; i++)
            {
                fields[i] = ReadField(i == 0);
                if (fields[i] == null)
                {
                    return null;
                }
            }
            return fields;
        }

        private string ReadField(bool endAllowed)
        {
            int length = 0;
            int digits = 0;
            for (;;)
            {
                int b = input.ReadByte();
                if (b < 0)
                {
                    if (digits == 0 && endAllowed)
                    {
                        return null;
                    }
                    throw new InvalidDataException("the input ends inside a record");
                }
                if (b == ':' && digits > 0)
                {
                    break;
                }
                if (b < '0' || b > '9' || digits == MaxLengthDigits || (digits == 1 && length == 0))
                {
                    throw new InvalidDataException("a field does not begin with its length");
                }
                length = length * 10 + (b - '0');
                digits++;
            }
            var bytes = new byte[length];
            for (int got = 0; got < length;)
            {
                int n = input.Read(bytes, got, length - got);
                if (n <= 0)
                {
                    throw new InvalidDataException("the input ends inside a record");
                }
                got += n;
            }
            if (input.ReadByte() != ',')
            {
                throw new InvalidDataException("a field does not end with a comma");
            }
            try
            {
                return utf8.GetString(bytes);
            }
            catch (ArgumentException)
            {
                throw new InvalidDataException("a field is not UTF-8 text");
            }
        }
    }
}

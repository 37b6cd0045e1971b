using System;
using System.Globalization;

namespace ErpWriteTool
{
    // The shipping date of a row, read in one of a few fixed spellings and
    // never through the regional settings of the account that runs the tool:
    // "1.7.2023" must be the first of July on every server, and a spelling
    // that one server would read one way and another server another way is
    // refused instead of guessed. Pure; safe on any thread.
    internal static class ShippingDate
    {
        // The spellings as the manual names them, for the refusal.
        internal const string AcceptedSpellings =
            "TT.MM.JJJJ, T.M.JJJJ or JJJJ-MM-TT, optionally followed by a time H:mm or H:mm:ss";

        // "d" and "M" take one digit or two, so "d.M.yyyy" reads 05.03.2024
        // and 5.3.2024 alike; a two-digit year is no spelling of a year.
        private static readonly string[] Forms =
        {
            "d.M.yyyy", "d.M.yyyy H:mm", "d.M.yyyy H:mm:ss",
            "yyyy-MM-dd", "yyyy-MM-dd H:mm", "yyyy-MM-dd H:mm:ss", "yyyy-MM-dd'T'H:mm:ss",
        };

        // The date and time of `text`, which may have blanks around it; the
        // result carries no time zone. False when `text` is none of the Forms
        // or names no day of the calendar (31.02.2024).
        internal static bool TryParse(string text, out DateTime date)
        {
            const DateTimeStyles blanks = DateTimeStyles.AllowLeadingWhite | DateTimeStyles.AllowTrailingWhite;
            if (!DateTime.TryParseExact(text, Forms, CultureInfo.InvariantCulture, blanks, out date))
            {
                return false;
            }
            date = DateTime.SpecifyKind(date, DateTimeKind.Unspecified);
            return true;
        }

        // The row's error for a date that TryParse refused.
        internal static string Refusal(string text)
        {
            return "invalid shipping date " + Program.Quote(text) + ": write it as " + AcceptedSpellings + "\n";
        }
    }
}

// A command line as data: one table of options drives both the parsing and
// --help. A flag is "--name" or "--name=VALUE" / "--name VALUE" when it takes a
// value; it is spelled out in full (no abbreviations); "--" ends the flags;
// "-" and every word without a leading '-' are operands.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// One flag as the command line gave it.
struct option_arg {
    const char* flag;       // the table's spelling: "--com2"
    std::string value;      // empty for a switch
};

template <class S>
struct option {
    const char* flag;       // "--spool"; a name without a leading '-' stands for the operand
    const char* value;      // the value's name in --help ("DIR"); nullptr: a switch
    const char* help;       // --help's text, '\n' between its lines; nullptr: not listed
    bool (*apply)(S& s, const option_arg& a, std::string& error);
    const char* alias = nullptr;   // a short spelling of a switch: "-h"
    const char* label = nullptr;   // --help's left column when it is not "FLAG VALUE"
};

// A table and how --help shows it: a heading line (nullptr: none) and the
// column its texts start at.
template <class S>
struct option_table {
    std::span<const option<S>> rows;
    const char* heading = nullptr;
    int column = 23;
};

// Helpers of the tables' apply functions. Each names the flag in its error.
bool option_value_given(const option_arg& a, const char* what, std::string& error);   // "FLAG needs WHAT"
bool option_count(const option_arg& a, int64_t lo, int64_t hi, int64_t& out, std::string& error);
bool option_seconds(const option_arg& a, int hi, uint64_t& out, std::string& error);   // as microseconds
bool option_length(const option_arg& a, size_t length, std::string& error);   // exactly that many characters

// A switch that sets a bool member (or a member of a member: the path of
// members from the settings); a value kept as it is given, and one that
// must have a length.
template <class T>
struct option_member_of;
template <class S, class V>
struct option_member_of<V S::*> {
    using type = S;
};
template <auto field, auto... inner>
bool option_switch(typename option_member_of<decltype(field)>::type& s, const option_arg&, std::string&)
{
    ((s.*field) .* ... .* inner) = true;
    return true;
}
template <auto field>
bool option_text(typename option_member_of<decltype(field)>::type& s, const option_arg& a, std::string&)
{
    s.*field = a.value;
    return true;
}
template <auto field, size_t length>
bool option_fixed_text(typename option_member_of<decltype(field)>::type& s, const option_arg& a,
                       std::string& error)
{
    s.*field = a.value;
    return option_length(a, length, error);
}

// The matching, with the table's entries seen only as their spellings.
namespace option_detail {
enum class arg_kind { operand, end_of_flags, flag };
arg_kind classify(const char* a, bool operands_only);
// Whether a is the flag (a switch: exactly; else also "FLAG=...").
bool matches(const char* a, const char* flag, const char* alias, bool takes_value);
// The value of argv[i] as the flag, from "FLAG=VALUE" or the next word.
bool take_value(int argc, char** argv, int& i, const char* flag, std::string& value, std::string& error);
void add_help_entry(std::string& out, const std::string& left, const char* help, int column);
}  // namespace option_detail

template <class S>
bool option_takes(const option<S>& o, const char* a, bool operand)
{
    if (o.flag[0] != '-') return operand;
    return !operand && option_detail::matches(a, o.flag, o.alias, o.value);
}

template <class S>
const option<S>* find_option(std::initializer_list<option_table<S>> tables, const char* a, bool operand)
{
    for (const option_table<S>& t : tables)
        for (const option<S>& o : t.rows)
            if (option_takes(o, a, operand)) return &o;
    return nullptr;
}

// argv[i] through its entry; i moves on past a value given as the next word.
template <class S>
bool apply_option(int argc, char** argv, int& i, bool operand, std::initializer_list<option_table<S>> tables,
                  S& s, std::string& error)
{
    const char* a = argv[i];
    const option<S>* o = find_option(tables, a, operand);
    if (!o) {
        error = operand ? std::string("extra operand '") + a + "'" : std::string("unknown option ") + a;
        return false;
    }
    option_arg arg{o->flag, operand ? a : ""};
    if (!operand && o->value && !option_detail::take_value(argc, argv, i, o->flag, arg.value, error))
        return false;
    return o->apply(s, arg, error);
}

// Reads argv[1..] into s through the tables. On an error returns false with
// a message for standard error.
template <class S>
bool parse_options(int argc, char** argv, std::initializer_list<option_table<S>> tables, S& s,
                   std::string& error)
{
    bool operands_only = false;   // after "--"
    for (int i = 1; i < argc; ++i) {
        const option_detail::arg_kind kind = option_detail::classify(argv[i], operands_only);
        if (kind == option_detail::arg_kind::end_of_flags)
            operands_only = true;
        else if (!apply_option(argc, argv, i, kind == option_detail::arg_kind::operand, tables, s, error))
            return false;
    }
    return true;
}

// --help's left column: "-h, --help", "--spool DIR" or the entry's label.
template <class S>
std::string option_left_column(const option<S>& o)
{
    if (o.label) return o.label;
    const std::string left = o.alias ? std::string(o.alias) + ", " + o.flag : std::string(o.flag);
    return o.value ? left + " " + o.value : left;
}

// The usage text, then each table's entries under its heading.
template <class S>
std::string option_help(const char* usage, std::initializer_list<option_table<S>> tables)
{
    std::string out = usage;
    for (const option_table<S>& t : tables) {
        if (t.heading) out += std::string("\n") + t.heading + "\n";
        for (const option<S>& o : t.rows)
            if (o.help) option_detail::add_help_entry(out, option_left_column(o), o.help, t.column);
    }
    return out;
}

// Giving symbols values from the source: assignments ("x = e" behaves as
// .set, "x == e" as .eqv) and their redefinition rules, which make a .set
// symbol re-assignable while earlier uses keep the earlier value.
#include <cstring>

#include "tessa.h"

void
symbol_detach_frag (symbolS *symbol)
{
  if (symbol_frag_of (symbol)->kind != fk_dummy)
    symbol_store_frag (symbol, &zero_address_frag);
}

void
set_symbol_from_expression (symbolS *symbol)
{
  expressionS e;
  expr_parse_ranked (0, &e, symbol_is_forward_ref (symbol) ? expr_defer_incl_dot : expr_normal);

  switch (e.op)
    {
    case operatorT::illegal:
      tessa_error ("illegal expression");
      break;
    case operatorT::absent:
      tessa_error ("missing expression");
      break;
    case operatorT::big:
      tessa_error (e.addend > 0 ? "bignum invalid" : "floating point number invalid");
      break;
    case operatorT::subtract:
      {
        symbolS *left = e.left_symbol;
        symbolS *right = e.right_symbol;
        segT section = symbol_section_of (left);
        if (!symbol_is_forward_ref (symbol) && symbol_frag_of (left) == symbol_frag_of (right)
            && section != absolute_section && section != undefined_section && section != reg_section
            && section != expr_section)
          {
            offsetT difference
              = static_cast<offsetT> (resolve_symbol_value (left) - resolve_symbol_value (right)) + e.addend;
            e = {};
            e.op = operatorT::constant;
            e.addend = difference;
          }
      }
      break;
    default:
      break;
    }

  if (symbol_is_section_symbol (symbol))
    {
      tessa_error ("attempt to set value of section symbol");
      return;
    }

  switch (e.op)
    {
    case operatorT::illegal:
    case operatorT::absent:
    case operatorT::big:
      e.addend = 0;
      [[fallthrough]];
    case operatorT::constant:
      S_SET_SEGMENT (symbol, absolute_section);
      symbol_store_value (symbol, static_cast<valueT> (e.addend));
      symbol_detach_frag (symbol);
      break;
    case operatorT::register_:
      if (S_IS_EXTERNAL (symbol))
        {
          tessa_error ("can't equate global symbol `%s' with register name", symbol_name_of (symbol));
          return;
        }
      {
        expressionS value = {};
        value.op = operatorT::symbol;
        value.left_symbol = symbol_for_expression (&e);
        symbol_store_value_expr (symbol, &value);
      }
      S_SET_SEGMENT (symbol, reg_section);
      symbol_detach_frag (symbol);
      break;
    case operatorT::symbol:
      {
        symbolS *added = e.left_symbol;
        segT section = symbol_section_of (added);
        if (added == symbol
            && (section != undefined_section || symbol_value_expr (symbol)->op != operatorT::constant))
          symbol_value_expr (symbol)->addend += e.addend;
        else if (!symbol_is_forward_ref (symbol) && section != undefined_section)
          {
            if (symbol_is_common (added))
              tessa_error ("`%s' can't be equated to common symbol `%s'", symbol_name_of (symbol),
                           symbol_name_of (added));
            S_SET_SEGMENT (symbol, section);
            symbol_store_value (symbol, static_cast<valueT> (e.addend) + symbol_value_of (added));
            symbol_store_frag (symbol, symbol_frag_of (added));
          }
        else
          {
            S_SET_SEGMENT (symbol, undefined_section);
            symbol_store_value_expr (symbol, &e);
            symbol_detach_frag (symbol);
          }
      }
      break;
    default:
      S_SET_SEGMENT (symbol, expr_section);
      symbol_store_value_expr (symbol, &e);
      symbol_detach_frag (symbol);
      break;
    }
}

void
assign_symbol_value (char *name, int mode)
{
  if (name[0] == '.' && name[1] == '\0')
    {
      // Moving the location counter needs the .org machinery.
      report_unavailable ("assignment to `.'");
      skip_to_end_of_statement ();
      --read_cursor;
      return;
    }
  symbolS *symbol = symbol_lookup (name);
  if (symbol == nullptr)
    symbol = symbol_lookup_or_create (name);

  if (symbol_is_defined (symbol) || symbol_is_equated (symbol))
    {
      if (!((mode == 0 && symbol_is_volatile (symbol)) || symbol_is_register (symbol)))
        {
          tessa_error ("symbol `%s' is already defined", name);
          skip_to_end_of_statement ();
          --read_cursor;
          return;
        }
      if (symbol_is_volatile (symbol))
        symbol = symbol_clone (symbol, true);
    }
  if (mode == 0)
    symbol_mark_volatile (symbol);
  else if (mode == -1)
    symbol_mark_forward_ref (symbol);
  set_symbol_from_expression (symbol);
}

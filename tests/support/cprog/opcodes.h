/* The virtual machine's instruction set.  Operands follow the opcode
   byte, 16-bit ones most significant byte first.  */
#ifndef MICA_OPCODES_H
#define MICA_OPCODES_H

enum
{
  OP_NIL, OP_SMALL, OP_CONST, OP_LOAD, OP_STORE, OP_DEFINE, OP_POP,
  OP_LIST, OP_INDEX, OP_SETINDEX, OP_CALL, OP_CLOSURE,
  OP_NEG, OP_NOT,
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD,
  OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE,
  OP_JUMP, OP_JUMP_IF_FALSE, OP_JUMP_IF_FALSE_KEEP, OP_JUMP_IF_TRUE_KEEP,
  OP_PUSH_SCOPE, OP_POP_SCOPE, OP_ITER_INIT, OP_ITER_NEXT, OP_ITER_END,
  OP_PRINT, OP_RETURN,
  OP_COUNT
};

#endif

#pragma once

namespace brivo::sip::pilha {

/// Falha ao ler um cabeçalho tipado.
enum class ErroCabecalho : unsigned char {
    ausente,   // a mensagem não tem o cabeçalho
    sintaxe,   // o valor não segue a gramática
    valor,     // número fora do intervalo, porta inválida, URI inválida
};

}  // namespace brivo::sip::pilha

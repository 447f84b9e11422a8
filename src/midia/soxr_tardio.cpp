// A libsoxr carregada só quando um conversor de taxa é preparado pela primeira vez. Ligada ao
// executável, ela e o runtime do OpenMP que ela puxa (libgomp) entravam na memória de todo
// processo, também numa chamada cujos dispositivos já estão na taxa do codec e nunca convertem.
//
// Este arquivo define as funções do soxr.h que o conversor usa, com os mesmos nomes e
// assinaturas; cada uma repassa à função da biblioteca aberta por dlopen na primeira chamada. Sem
// a biblioteca, soxr_create devolve nulo com um erro, como faz com taxas que não aceita, e a
// preparação do conversor falha como já falha nesse caso (a captura ou a reprodução não abre, com
// o motivo no texto). As definições ficam ocultas (visibilidade hidden): o executável não as
// exporta, e a libsoxr nunca resolve as próprias funções para estas.

#include <soxr.h>

#include "diagnostico/log.hpp"
#include "midia/fluxo_interno.hpp"
#include "nucleo/biblioteca_tardia.hpp"

namespace {

/// A biblioteca do pacote libsoxr0 do Debian (a ABI 0, a mesma do soxr.h do build).
constexpr const char* nome_libsoxr = "libsoxr.so.0";

struct FuncoesSoxr {
    bool carregada = false;
    decltype(&soxr_create) create = nullptr;
    decltype(&soxr_process) process = nullptr;
    decltype(&soxr_delete) del = nullptr;
    decltype(&soxr_io_spec) io_spec = nullptr;
    decltype(&soxr_quality_spec) quality_spec = nullptr;
    decltype(&soxr_runtime_spec) runtime_spec = nullptr;
};

FuncoesSoxr abrir_soxr() {
    FuncoesSoxr f;
    using brivo::nucleo::funcao_tardia;
    const brivo::nucleo::FuncaoTardia funcoes[] = {
        funcao_tardia("soxr_create", f.create),
        funcao_tardia("soxr_process", f.process),
        funcao_tardia("soxr_delete", f.del),
        funcao_tardia("soxr_io_spec", f.io_spec),
        funcao_tardia("soxr_quality_spec", f.quality_spec),
        funcao_tardia("soxr_runtime_spec", f.runtime_spec),
    };
    // A biblioteca fica aberta até o fim do processo: conversores vivem em fluxos de qualquer
    // thread, e fechá-la com um deles vivo tiraria o código debaixo dele.
    auto falha = brivo::nucleo::abrir_biblioteca(nome_libsoxr, funcoes);
    if (!falha)
        f.carregada = true;
    else if (!falha->funcao)
        LOG_ERROR(brivo::midia::detalhe::alvo_audio, "[audio] {} indisponível: {}", nome_libsoxr, falha->motivo);
    else
        LOG_ERROR(brivo::midia::detalhe::alvo_audio, "[audio] {} sem as funções esperadas", nome_libsoxr);
    return f;
}

/// A biblioteca, aberta na primeira chamada (a inicialização de um estático é segura entre threads).
const FuncoesSoxr& libsoxr() {
    static const FuncoesSoxr f = abrir_soxr();
    return f;
}

}  // namespace

#pragma GCC visibility push(hidden)
extern "C" {

soxr_t soxr_create(double taxa_entrada, double taxa_saida, unsigned canais, soxr_error_t* erro,
                   const soxr_io_spec_t* io, const soxr_quality_spec_t* qualidade,
                   const soxr_runtime_spec_t* execucao) {
    if (libsoxr().carregada) return libsoxr().create(taxa_entrada, taxa_saida, canais, erro, io, qualidade, execucao);
    if (erro) *erro = "libsoxr indisponível";
    return nullptr;
}

// Um reamostrador só existe com a biblioteca carregada.
soxr_error_t soxr_process(soxr_t s, soxr_in_t entrada, size_t tamanho_entrada, size_t* usada, soxr_out_t saida,
                          size_t tamanho_saida, size_t* feita) {
    if (!s) return "reamostrador nulo";
    return libsoxr().process(s, entrada, tamanho_entrada, usada, saida, tamanho_saida, feita);
}

void soxr_delete(soxr_t s) {
    if (s) libsoxr().del(s);
}

// Sem a biblioteca, as especificações saem zeradas: só servem a soxr_create, que então recusa.
soxr_io_spec_t soxr_io_spec(soxr_datatype_t tipo_entrada, soxr_datatype_t tipo_saida) {
    return libsoxr().carregada ? libsoxr().io_spec(tipo_entrada, tipo_saida) : soxr_io_spec_t{};
}

soxr_quality_spec_t soxr_quality_spec(unsigned long receita, unsigned long opcoes) {
    return libsoxr().carregada ? libsoxr().quality_spec(receita, opcoes) : soxr_quality_spec_t{};
}

soxr_runtime_spec_t soxr_runtime_spec(unsigned threads) {
    return libsoxr().carregada ? libsoxr().runtime_spec(threads) : soxr_runtime_spec_t{};
}

}  // extern "C"
#pragma GCC visibility pop

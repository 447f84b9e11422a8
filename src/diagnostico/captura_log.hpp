#pragma once
// A captura: cada evento que o filtro deixou passar vira no máximo uma LinhaLog do anel.
//
// Um evento tem nível, alvo, caminho de módulo opcional e uma lista de campos. Os eventos
// estruturados deste módulo têm só o campo "message"; os registros simples chegam pela ponte
// como eventos de alvo "log", sem caminho de módulo, com os campos "message", "log.target",
// "log.module_path", "log.file" e "log.line".

#include "diagnostico/anel_log.hpp"
#include "diagnostico/log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivo::diagnostico {

struct ValorTexto {
    std::string_view texto;
};
/// Um valor já na sua forma de depuração (a mensagem formatada é o próprio texto).
struct ValorDebug {
    std::string_view texto;
};
struct ValorBytes {
    std::span<const std::uint8_t> bytes;
};
struct ValorErro {
    std::string_view mensagem;
};

using ValorCampo = std::variant<ValorTexto, ValorDebug, std::int64_t, std::uint64_t, __int128,
                                unsigned __int128, double, bool, ValorBytes, ValorErro>;

struct CampoEvento {
    std::string_view nome;
    ValorCampo valor;
};

struct EventoLog {
    Nivel nivel;
    std::string_view alvo;
    std::optional<std::string_view> caminho_modulo;
    std::span<const CampoEvento> campos;
};

/// Recolhe os campos de um evento, na ordem em que vêm.
class ColetorCamposLog {
public:
    /// "message" vira a mensagem bruta como está; outro nome acrescenta "nome=valor".
    void coletar_campo_texto(std::string_view nome, std::string_view valor);
    /// Como o texto, mas antes tira todas as aspas duplas das duas pontas.
    void coletar_campo_debug(std::string_view nome, std::string_view texto_debug);

    void coletar_campo_inteiro(std::string_view nome, std::int64_t v);
    void coletar_campo_natural(std::string_view nome, std::uint64_t v);
    void coletar_campo_inteiro_128(std::string_view nome, __int128 v);
    void coletar_campo_natural_128(std::string_view nome, unsigned __int128 v);
    void coletar_campo_real(std::string_view nome, double v);
    void coletar_campo_logico(std::string_view nome, bool v);
    void coletar_campo_bytes(std::string_view nome, std::span<const std::uint8_t> v);
    void coletar_campo_erro(std::string_view nome, std::string_view mensagem);

    /// Encaminha um campo à operação do seu tipo.
    void coletar(const CampoEvento& campo);

    /// A mensagem da linha: a bruta; ou os campos unidos por um branco; ou a bruta, " · " e
    /// os campos. Pode sair vazia.
    std::string mensagem() const;

    const std::string& mensagem_bruta() const { return mensagem_bruta_; }
    const std::vector<std::string>& campos() const { return campos_; }

private:
    std::string mensagem_bruta_;
    std::vector<std::string> campos_;
};

/// Tamanho máximo, em bytes, da mensagem de uma linha capturada.
inline constexpr std::size_t limite_mensagem_capturada = 64 * 1024;

/// O caminho do módulo, ou o alvo, sem "app_tui_lib::" no começo (quantas vezes se repetir).
std::string origem_do_evento(const EventoLog& evento);

/// Guarda o evento no anel dado; nada é guardado (e nenhum id é gasto) quando a mensagem sai
/// vazia. UTF-8 inválido vira U+FFFD e a mensagem é limitada a limite_mensagem_capturada.
void capturar_evento_log(const EventoLog& evento, BufferLog& anel);

/// O mesmo, no anel do processo.
void capturar_evento_log(const EventoLog& evento);

}  // namespace brivo::diagnostico
